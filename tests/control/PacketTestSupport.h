// SPDX-License-Identifier: MIT
// Helpers of the packet tests: the payload of a segment as one byte string, and hex text for
// writing expected bytes by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/Tarvik2Packet.h"

namespace chipwright::test {

// "00 01 84 01" → bytes; spaces, '|' and line breaks are ignored.
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return bytes;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The commands of a segment: the used payload bytes of its blocks, back to back.
inline std::vector<uint8_t> SegmentPayload(const CTarvik2Packet& packet, std::size_t segment) {
  std::vector<uint8_t> out;
  for (const CommandBlock& block : packet.SegmentAt(segment).commandBlocks) {
    out.insert(out.end(), block.bytes.get() + 12, block.bytes.get() + block.used);
  }
  return out;
}

inline std::vector<uint8_t> BlockBytes(const CommandBlock& block, std::size_t from,
                                       std::size_t to) {
  return std::vector<uint8_t>(block.bytes.get() + from, block.bytes.get() + to);
}

}  // namespace chipwright::test
