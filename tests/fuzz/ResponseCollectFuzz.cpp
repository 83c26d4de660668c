// SPDX-License-Identifier: MIT
// Response blocks as an adapter may send them, indexed and collected for a program of two
// single-wire reads: nothing is read outside the blocks and never more data is given back
// than the program asked for. Input: blocks, each a 2-byte big-endian length and that many
// bytes of the block as it comes off the wire (header included).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/Tarvik2Packet.h"

using namespace chipwright;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  CTarvik2Packet packet(0);
  packet.WaitProcess();
  SpiTransfer read;
  read.discard = false;
  read.receiveLength = 8;
  for (const uint8_t address : {0x00, 0x08}) {
    const uint8_t command[4] = {0x03, 0x00, 0x00, address};
    packet.SpiTransmit(read, {command, sizeof command});
  }
  packet.CommandEnd();
  packet.FinishSegment();
  packet.m_responseSkip = 4;
  packet.SelectSegment(0);

  std::size_t at = 0;
  while (at + 2 <= size) {
    std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
    at += 2;
    length = std::min({length, size - at, wire::kBlockSize});
    ResponseBlock* block = packet.AppendResponseBlock();
    if (!block) std::abort();
    std::memcpy(block->bytes.get(), data + at, length);
    at += length;
  }
  packet.IndexResponses();
  uint8_t output[16];
  std::size_t collected = 0;
  // Fewer bytes than asked for with success is the caller's to refuse (it compares).
  packet.Collect(output, sizeof output, &collected);
  if (collected > sizeof output) std::abort();
  return 0;
}
