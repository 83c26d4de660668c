// SPDX-License-Identifier: MIT
#include "tarvik2lib/CommandPacket.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteOrder.h"

namespace tarvik2 {

namespace wire = chipwright::wire;

uint8_t* CommandPacket::Add(uint8_t opcode, uint8_t parameter, std::size_t fixedLength,
                            const void* data, std::size_t dataLength) {
  const std::size_t at = m_payload.size();
  m_payload.resize(at + fixedLength + wire::PaddedLength(dataLength), 0);
  uint8_t* command = m_payload.data() + at;
  platform::StoreBe16(command + wire::command::kNumber, m_nextNumber++);
  command[wire::command::kOpcode] = opcode;
  command[wire::command::kParameter] = parameter;
  if (data && dataLength > 0) std::memcpy(command + fixedLength, data, dataLength);
  return command;
}

uint8_t* CommandPacket::AddData(std::size_t length) {
  const std::size_t at = m_payload.size();
  m_payload.resize(at + length, 0);
  return m_payload.data() + at;
}

void CommandPacket::Pad() { m_payload.resize(wire::PaddedLength(m_payload.size()), 0); }

std::size_t CommandPacket::BlockCount() const {
  const std::size_t perBlock = wire::command_block::kMaxPayload;
  return std::max<std::size_t>(1, (m_payload.size() + perBlock - 1) / perBlock);
}

std::vector<uint8_t> CommandPacket::Blocks(uint32_t firstBlock) const {
  namespace cb = wire::command_block;
  const std::size_t blocks = BlockCount();
  std::vector<uint8_t> bytes(m_payload.size() + blocks * cb::kHeaderSize, 0);
  std::size_t placed = 0;
  for (std::size_t k = 0; k < blocks; ++k) {
    uint8_t* block = bytes.data() + k * wire::kBlockSize;
    const std::size_t rest = m_payload.size() - placed;
    const std::size_t own = std::min(rest, cb::kMaxPayload);
    block[cb::kMark] = wire::kCommandBlockMark;
    platform::StoreBe16(block + cb::kPayloadLength, static_cast<uint16_t>(own));
    platform::StoreBe32(block + cb::kCumulativeLength, static_cast<uint32_t>(rest));
    platform::StoreBe32(block + cb::kBlockNumber, firstBlock + static_cast<uint32_t>(k));
    if (own > 0) std::memcpy(block + cb::kHeaderSize, m_payload.data() + placed, own);
    placed += own;
  }
  return bytes;
}

}  // namespace tarvik2
