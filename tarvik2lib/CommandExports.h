// SPDX-License-Identifier: MIT
// What every command export of the library does around its bytes: take apiLock, build the
// blocks from the block-number word, exchange them, and read the response's fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarvik2lib/CommandPacket.h"
#include "tarvik2lib/Library.h"
#include "wire/Tarvik2Wire.h"

namespace tarvik2 {

// Response block offsets of a single command's response: the block header, then the
// response (number, opcode, status, fields).
inline constexpr std::size_t kResponseField = wire::response_block::kHeaderSize;

class CommandRun {
 public:
  // A run of packet whose responses take streamLength bytes (what the blocks carry after
  // their headers).
  CommandRun(const CommandPacket& packet, std::size_t streamLength);

  // Exchanges the packet (one block and one response block through CommandExchange,
  // anything longer through ChunkedExchange). The caller holds apiLock. Result: the
  // exchange's failure, 1 without the response mark, else the first response's status.
  int32_t Run(Library& library, uint8_t unit);

  // The response blocks as read one after the other, zeros beyond what came.
  const std::vector<uint8_t>& Blocks() const { return m_blocks; }
  // One byte, 16 and 32 bits (most significant first) of the response blocks.
  uint8_t At(std::size_t offset) const;
  uint16_t Be16(std::size_t offset) const;
  uint32_t Be32(std::size_t offset) const;

  // One byte of the response stream (what the blocks carry after their headers).
  uint8_t StreamByte(std::size_t streamOffset) const;
  // The data length field of the data-carrying response (opcode) at streamOffset.
  std::size_t DataLength(std::size_t streamOffset, uint8_t opcode) const;

  // The status in the trailer of the data-carrying response (opcode) that starts at
  // streamOffset; its data are copied to out (at most capacity bytes) when out is given.
  uint8_t DataResponse(std::size_t streamOffset, uint8_t opcode, void* out,
                       std::size_t capacity) const;

 private:
  const CommandPacket& m_packet;
  std::vector<uint8_t> m_blocks;
};

// Length in the response stream of a fixed-length response.
std::size_t FixedStream(uint8_t opcode);
// Length in the response stream of a data response of opcode with dataLength bytes.
std::size_t DataStream(uint8_t opcode, std::size_t dataLength);

}  // namespace tarvik2
