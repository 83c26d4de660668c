#include "control/Tarvik2Wire.h"

#include <array>

namespace chipwright::wire {

namespace {

// Response lengths by opcode; 0 = not a fixed-length response.
constexpr std::array<uint8_t, 256> MakeFixedResponseLengths() {
  std::array<uint8_t, 256> table{};
  constexpr uint8_t k8[] = {0x80, 0x82, 0x83, 0x84, 0x85, 0x87, 0x88, 0x70, 0x72, 0x40, 0x41,
                            0x42, 0x44, 0x4A, 0x4D, 0x50, 0x58, 0x90, 0x92, 0x93, 0x9B, 0x9C,
                            0x9D, 0x9E, 0xA0, 0xA1, 0xB3, 0xB4, 0x61, 0x64, 0x65, 0x68};
  constexpr uint8_t k12[] = {0x81, 0x71, 0x73, 0x49, 0x4F, 0x57, 0x5F, 0x91, 0x94, 0x95, 0x96,
                             0x97, 0x98, 0x99, 0x9A, 0x9F, 0xB0, 0xB1, 0xB2, 0x60, 0x63, 0x67};
  for (uint8_t op : k8) table[op] = 8;
  for (uint8_t op : k12) table[op] = 12;
  table[0x51] = 16;
  table[0x86] = 24;
  return table;
}

constexpr std::array<uint8_t, 256> kFixedResponseLengths = MakeFixedResponseLengths();

}  // namespace

std::size_t FixedResponseLength(uint8_t opcode) { return kFixedResponseLengths[opcode]; }

bool FindDataResponseLayout(uint8_t opcode, DataResponseLayout* layout) {
  switch (opcode) {
    case OP_I2C_READ: *layout = {response::kI2cReadLength, response::kI2cReadData}; return true;
    case OP_SPI_TRANSMIT: *layout = {response::kSpiLength, response::kSpiData}; return true;
    default: return false;
  }
}

}  // namespace chipwright::wire
