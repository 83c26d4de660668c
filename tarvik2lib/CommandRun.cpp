// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "platform/ByteOrder.h"
#include "tarvik2lib/CommandExports.h"

namespace tarvik2 {

std::size_t FixedStream(uint8_t opcode) { return wire::FixedResponseLength(opcode); }

std::size_t DataStream(uint8_t opcode, std::size_t dataLength) {
  wire::DataResponseLayout layout{};
  wire::FindDataResponseLayout(opcode, &layout);
  return wire::DataResponseLength(layout.dataOffset, dataLength);
}

CommandRun::CommandRun(const CommandPacket& packet, std::size_t streamLength)
    : m_packet(packet), m_blocks(wire::BlocksLength(streamLength), 0) {}

int32_t CommandRun::Run(Library& library, uint8_t unit) {
  std::vector<uint8_t> blocks = m_packet.Blocks(library.BlockNumber().load());
  if (m_packet.BlockCount() == 1 && m_blocks.size() <= wire::response_block::kFullSize)
    return library.CommandExchange(unit, blocks, m_blocks.data(), m_blocks.size());
  int32_t r = library.ChunkedExchange(unit, blocks, m_blocks.data(), m_blocks.size());
  if (r != kTransferOk) return r;
  if (m_blocks[wire::response_block::kMark] != wire::kResponseBlockMark)
    return TARVIK2_NO_RESPONSE;
  return m_blocks[wire::response_block::kFirstStatus];
}

uint8_t CommandRun::At(std::size_t offset) const {
  return offset < m_blocks.size() ? m_blocks[offset] : 0;
}

uint16_t CommandRun::Be16(std::size_t offset) const {
  return static_cast<uint16_t>(At(offset) << 8 | At(offset + 1));
}

uint32_t CommandRun::Be32(std::size_t offset) const {
  return static_cast<uint32_t>(Be16(offset)) << 16 | Be16(offset + 2);
}

uint8_t CommandRun::StreamByte(std::size_t streamOffset) const {
  uint8_t value = 0;
  wire::CopyFromBlocks(m_blocks.data(), m_blocks.size(), streamOffset, &value, 1);
  return value;
}

std::size_t CommandRun::DataLength(std::size_t streamOffset, uint8_t opcode) const {
  wire::DataResponseLayout layout{};
  if (!wire::FindDataResponseLayout(opcode, &layout)) return 0;
  uint8_t field[4] = {};
  wire::CopyFromBlocks(m_blocks.data(), m_blocks.size(), streamOffset + layout.lengthOffset,
                       field, sizeof field);
  // A length beyond what came cannot be believed.
  return std::min<std::size_t>(platform::LoadBe32(field), m_blocks.size());
}

uint8_t CommandRun::DataResponse(std::size_t streamOffset, uint8_t opcode, void* out,
                                 std::size_t capacity) const {
  wire::DataResponseLayout layout{};
  if (!wire::FindDataResponseLayout(opcode, &layout)) return 0;
  const std::size_t length = DataLength(streamOffset, opcode);
  if (out && capacity > 0) {
    std::memset(out, 0, capacity);
    wire::CopyFromBlocks(m_blocks.data(), m_blocks.size(), streamOffset + layout.dataOffset,
                         static_cast<uint8_t*>(out), std::min(capacity, length));
  }
  uint8_t status = 0;
  wire::CopyFromBlocks(m_blocks.data(), m_blocks.size(),
                       streamOffset + layout.dataOffset + wire::PaddedLength(length) +
                           wire::response::kTrailerStatus,
                       &status, 1);
  return status;
}

}  // namespace tarvik2
