// SPDX-License-Identifier: MIT
// How a memory address becomes the bytes that select it on the bus, for both adapter
// generations: I2C parts take register-address bytes and block-select bits in the device
// byte, SPI parts take address bytes after the opcode (and, for the 4-Kbit EEPROMs, the
// ninth address bit inside the opcode; for Flash above 16 MiB, four of them).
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
  uint8_t bytes[5] = {};  // opcode, then the address bytes
  int length = 0;
};

// SPI address types. Types 5-7 are the parts above 16 MiB: type 5 has its own opcodes for
// four address bytes (its sets hold them; the part stays in 3-byte mode), types 6 and 7
// take four address bytes after their ordinary opcodes once the part is in its 4-byte mode.
enum SpiAddressType : int {
  kSpiAddress1 = 1,
  kSpiAddress2 = 2,
  kSpiAddress3 = 3,
  kSpiAddressA8InOpcode = 4,      // one byte, address bit 8 in bit 3 of the opcode
  kSpiAddress4Opcodes = 5,        // four bytes with the part's 4-byte opcodes
  kSpiAddress4Mode = 6,           // four bytes in 4-byte mode (B7h in, E9h out)
  kSpiAddress4ModeClearEar = 7,   // as 6, and the extended address register cleared after
};

// Number of address bytes after the opcode for an SPI address type.
inline int SpiAddressByteCount(int addressType) {
  switch (addressType) {
    case kSpiAddress1:
    case kSpiAddressA8InOpcode: return 1;
    case kSpiAddress2: return 2;
    case kSpiAddress3: return 3;
    case kSpiAddress4Opcodes:
    case kSpiAddress4Mode:
    case kSpiAddress4ModeClearEar: return 4;
    default: return 0;
  }
}

// Whether a program of this address type has to switch the part into its 4-byte mode before
// the first addressed command and back after the last.
inline bool SpiNeedsFourByteMode(int addressType) {
  return addressType == kSpiAddress4Mode || addressType == kSpiAddress4ModeClearEar;
}

// SPI address types 1-7 (any other type sends the opcode alone). Inline: it runs for every
// page of a program.
inline SpiCommandHead MakeSpiCommandHead(int addressType, uint8_t opcode, uint32_t address) {
  SpiCommandHead head;
  const int count = SpiAddressByteCount(addressType);
  // The 4-Kbit EEPROMs carry address bit 8 in bit 3 of the opcode.
  if (addressType == kSpiAddressA8InOpcode) {
    opcode = static_cast<uint8_t>(opcode | ((address >> 5) & 0x08));
  }
  head.bytes[0] = opcode;
  for (int i = 0; i < count; ++i) {
    head.bytes[1 + i] = static_cast<uint8_t>(address >> (8 * (count - 1 - i)));
  }
  head.length = 1 + count;
  return head;
}

}  // namespace chipwright
