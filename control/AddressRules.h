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

// SPI address types 1-4 (any other type sends the opcode alone).
SpiCommandHead MakeSpiCommandHead(int addressType, uint8_t opcode, uint32_t address);

// Number of address bytes after the opcode for an SPI address type.
int SpiAddressByteCount(int addressType);

}  // namespace chipwright
