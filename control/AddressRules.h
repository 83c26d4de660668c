// How a memory address becomes the bytes that select it on the bus, for both adapter
// generations: I2C parts take register-address bytes and block-select bits in the device
// byte, SPI parts take address bytes after the opcode (and, for the 4-Kbit EEPROMs, the
// ninth address bit inside the opcode).
#pragma once

#include <cstdint>

namespace chipwright {

struct I2cAddressBytes {
  uint8_t registerBytes[2] = {};  // in sending order
  int registerCount = 0;
  uint8_t deviceByte = 0;  // 8-bit form, R/W bit 0
  uint8_t SlaveAddress() const { return static_cast<uint8_t>(deviceByte >> 1); }
};

// I2C address types 1-7 (any other type sends no register bytes and keeps the device byte).
I2cAddressBytes ApplyI2cAddressType(int addressType, uint8_t deviceAddress, uint32_t address);

struct SpiCommandHead {
  uint8_t bytes[4] = {};  // opcode, then the address bytes
  int length = 0;
};

// Number of address bytes after the opcode for an SPI address type.
inline int SpiAddressByteCount(int addressType) {
  switch (addressType) {
    case 1:
    case 4: return 1;
    case 2: return 2;
    case 3: return 3;
    default: return 0;
  }
}

// SPI address types 1-4 (any other type sends the opcode alone). Inline: it runs for every
// page of a program.
inline SpiCommandHead MakeSpiCommandHead(int addressType, uint8_t opcode, uint32_t address) {
  SpiCommandHead head;
  const int count = SpiAddressByteCount(addressType);
  // The 4-Kbit EEPROMs carry address bit 8 in bit 3 of the opcode.
  if (addressType == 4) opcode = static_cast<uint8_t>(opcode | ((address >> 5) & 0x08));
  head.bytes[0] = opcode;
  for (int i = 0; i < count; ++i) {
    head.bytes[1 + i] = static_cast<uint8_t>(address >> (8 * (count - 1 - i)));
  }
  head.length = 1 + count;
  return head;
}

}  // namespace chipwright
