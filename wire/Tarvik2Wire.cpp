// SPDX-License-Identifier: MIT
#include "wire/Tarvik2Wire.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/ByteOrder.h"

namespace chipwright::wire {

namespace {

// Response lengths by opcode; 0 = not a fixed-length response.
constexpr std::array<uint8_t, 256> MakeFixedResponseLengths() {
  std::array<uint8_t, 256> table{};
  constexpr uint8_t k8[] = {0x80, 0x82, 0x83, 0x84, 0x85, 0x87, 0x88, 0x70, 0x72, 0x40, 0x41,
                            0x42, 0x44, 0x4A, 0x4D, 0x50, 0x58, 0x90, 0x92, 0x93, 0x9B, 0x9C,
                            0x9D, 0x9E, 0xA0, 0xA1, 0xB3, 0xB4, 0x61, 0x64, 0x65, 0x68};
  constexpr uint8_t k12[] = {0x81, 0x71, 0x73, 0x4F, 0x5F, 0x91, 0x94, 0x95, 0x96, 0x97,
                             0x98, 0x99, 0x9A, 0x9F, 0xB0, 0xB1, 0xB2, 0x60, 0x63, 0x67};
  for (uint8_t op : k8) table[op] = 8;
  for (uint8_t op : k12) table[op] = 12;
  table[0x51] = 16;
  table[0x86] = 24;
  // The responses of the library's single-command exports: the same lengths the exports read
  // (their response blocks less the 8-byte block header).
  constexpr uint8_t kLibrary8[] = {0x45, 0x46, 0x48, 0x4E, 0x53, 0x54, 0x56, 0x5A,
                                   0x74, 0xC1, 0xE1, 0xE3};
  constexpr uint8_t kLibrary12[] = {0x75, 0xC0, 0xC3, 0xC4, 0xE0, 0xE2};
  for (uint8_t op : kLibrary8) table[op] = 8;
  for (uint8_t op : kLibrary12) table[op] = 12;
  table[0x59] = 16;
  table[0x89] = 20;
  table[0x47] = 40;
  table[0x55] = 44;
  return table;
}

constexpr std::array<uint8_t, 256> kFixedResponseLengths = MakeFixedResponseLengths();

}  // namespace

std::size_t FixedResponseLength(uint8_t opcode) { return kFixedResponseLengths[opcode]; }

bool FindDataResponseLayout(uint8_t opcode, DataResponseLayout* layout) {
  switch (opcode) {
    // The slave-data and master-data reads are answered like OP_I2C_READ, the full-duplex
    // transfer like OP_SPI_TRANSMIT.
    case OP_I2C_READ:
    case OP_I2C_READ_SLAVE_DATA:
    case OP_SPI_READ_SLAVE_DATA:
    case OP_I2C_READ_MASTER_DATA:
      *layout = {response::kI2cReadLength, response::kI2cReadData};
      return true;
    case OP_SPI_TRANSMIT:
    case OP_SPI_TRANSFER:
      *layout = {response::kSpiLength, response::kSpiData};
      return true;
    default: return false;
  }
}

void CopyFromBlocks(const uint8_t* blocks, std::size_t blocksLength, std::size_t streamOffset,
                    uint8_t* out, std::size_t length) {
  while (length > 0) {
    const std::size_t inBlock =
        response_block::kMaxPayload - streamOffset % response_block::kMaxPayload;
    const std::size_t at = StreamToBlocks(streamOffset);
    if (at >= blocksLength) return;
    std::size_t n = std::min({length, inBlock, blocksLength - at});
    std::memcpy(out, blocks + at, n);
    out += n;
    streamOffset += n;
    length -= n;
  }
}

void EncodeSetup(const SetupPacket& packet, uint8_t out[setup::kSize]) {
  out[setup::kRequestType] = packet.requestType;
  out[setup::kRequest] = packet.request;
  platform::StoreLe16(out + setup::kValue, packet.value);
  platform::StoreLe16(out + setup::kIndex, packet.index);
  platform::StoreLe16(out + setup::kLength, packet.length);
}

SetupPacket DecodeSetup(const uint8_t in[setup::kSize]) {
  SetupPacket packet;
  packet.requestType = in[setup::kRequestType];
  packet.request = in[setup::kRequest];
  packet.value = platform::LoadLe16(in + setup::kValue);
  packet.index = platform::LoadLe16(in + setup::kIndex);
  packet.length = platform::LoadLe16(in + setup::kLength);
  return packet;
}

AddressWords CpuMemoryAddressWords(uint32_t address) {
  // Laying the address out big-endian over wValue and wIndex, which travel little-endian.
  uint8_t bigEndian[4];
  platform::StoreBe32(bigEndian, address);
  return {platform::LoadLe16(bigEndian), platform::LoadLe16(bigEndian + 2)};
}

std::string DecodeSerialText(const uint8_t* utf16le, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i + 1 < length && text.size() < serial_text::kMaxChars; i += 2) {
    uint16_t unit = platform::LoadLe16(utf16le + i);
    if (unit == 0) break;
    text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return text;
}

bool ResponseAnswersOtherCommand(const uint8_t* command, std::size_t commandLength,
                                 const uint8_t* response, std::size_t responseLength) {
  if (!command || !response || commandLength <= command_block::kFirstOpcode ||
      responseLength <= response_block::kFirstOpcode)
    return false;
  return command[command_block::kFirstOpcode] != response[response_block::kFirstOpcode];
}

}  // namespace chipwright::wire
