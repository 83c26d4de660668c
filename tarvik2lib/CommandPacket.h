// SPDX-License-Identifier: MIT
// The command blocks of the library's command exports: one or a few commands, numbered from
// 1, packed into blocks of the wire format with the library's header values. Every export
// builds its bytes here; the exchanges (CommandExchange.cpp) only move them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/Tarvik2Wire.h"

namespace tarvik2 {

class CommandPacket {
 public:
  // Commands are numbered on from firstNumber (1 unless a batch continues the numbering).
  explicit CommandPacket(uint16_t firstNumber = 1) : m_nextNumber(firstNumber) {}

  // Appends a command with a fixed part of fixedLength bytes (its 4-byte head included) and
  // dataLength bytes of data after it, padded with zeros to a multiple of 4; data null sends
  // zeros. Only dataLength bytes are read from data. Returns the command's first byte, for
  // its fields (command offsets); valid until the next Add.
  uint8_t* Add(uint8_t opcode, uint8_t parameter, std::size_t fixedLength,
               const void* data = nullptr, std::size_t dataLength = 0);

  // Appends further data to the last command (the page programs' address and page bytes).
  uint8_t* AddData(std::size_t length);
  // Pads the last command's data to a multiple of 4.
  void Pad();

  std::size_t PayloadLength() const { return m_payload.size(); }
  uint16_t NextNumber() const { return m_nextNumber; }

  // The payload cut into command blocks: every block has its 12-byte header (bytes 2-3 its
  // own payload, 4-7 the payload from this block to the end of the packet, 8-11 the block
  // number, counting on from firstBlock); all blocks but the last are full.
  std::vector<uint8_t> Blocks(uint32_t firstBlock) const;
  // How many blocks Blocks() gives.
  std::size_t BlockCount() const;

 private:
  std::vector<uint8_t> m_payload;
  uint16_t m_nextNumber;
};

}  // namespace tarvik2
