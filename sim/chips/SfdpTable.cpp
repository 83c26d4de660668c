// SPDX-License-Identifier: MIT
// The SFDP table a simulated flash part answers to 5Ah, made from its facts the way a maker
// fills it in: what the part has is marked, what it lacks is left out, reserved bits are 1.
#include <algorithm>

#include "platform/ByteOrder.h"
#include "sim/chips/Chip.h"

namespace sim {

namespace {

constexpr uint32_t kBasicTablePointer = 0x30;
constexpr uint32_t kBasicTableDwords = 16;
constexpr uint32_t kFourByteTablePointer = kBasicTablePointer + 4 * kBasicTableDwords;
constexpr uint32_t kFourByteTableDwords = 2;
constexpr uint8_t kRevisionMajor = 1, kRevisionMinor = 6;  // JESD216B
constexpr uint64_t kThreeByteLimit = 16u * 1024 * 1024;

constexpr uint8_t kDualReadOp = 0x3B, kQuadReadOp = 0x6B, kReadDummyClocks = 8;

// Quad-enable requirement codes of the 15th DWORD.
constexpr uint32_t kQerNone = 0, kQerSr2Bit1Clears = 1, kQerSr1Bit6 = 2, kQerSr2Bit7 = 3,
                   kQerSr2Bit1 = 4, kQerSr2Bit1Read35 = 5;

int Log2(uint64_t value) {
  int n = 0;
  while ((uint64_t{1} << n) < value) ++n;
  return n;
}

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Whether the part's quad read works once the host has switched it on as the table says.
bool QuadUsable(const ChipFacts& f) {
  return f.quadRead && f.quadEnable != QuadEnable::NotAvailable &&
         f.quadEnable != QuadEnable::Command;
}

uint32_t QuadEnableCode(const ChipFacts& f) {
  switch (f.quadEnable) {
    case QuadEnable::Sr2Bit1: return f.oneByteWrsrClearsSr2 ? kQerSr2Bit1Clears : kQerSr2Bit1;
    case QuadEnable::Sr2Bit1Via31h: return kQerSr2Bit1Read35;
    case QuadEnable::Sr1Bit6: return kQerSr1Bit6;
    case QuadEnable::ConfigBit7: return kQerSr2Bit7;
    default: return kQerNone;
  }
}

// The erase types: uniform erases of a power-of-two size, 3-byte form, smallest first, at
// most four.
std::vector<const EraseCommand*> EraseTypes(const ChipFacts& f) {
  std::vector<const EraseCommand*> types;
  for (const EraseCommand& e : f.erases) {
    if (e.size == 0 || e.fourByteAddress || !e.layout.empty() || !IsPowerOfTwo(e.size)) continue;
    if (std::any_of(types.begin(), types.end(),
                    [&](const EraseCommand* t) { return t->size == e.size; })) {
      continue;
    }
    types.push_back(&e);
  }
  std::sort(types.begin(), types.end(),
            [](const EraseCommand* a, const EraseCommand* b) { return a->size < b->size; });
  if (types.size() > 4) types.resize(4);
  return types;
}

// Header: "SFDP", revision, number of parameter headers less one, then the parameter headers:
// the basic table, and above 16 MiB the 4-byte instruction table.
void WriteHeaders(bool above16M, std::vector<uint8_t>& t) {
  const uint32_t headers = above16M ? 2 : 1;
  platform::StoreLe32(&t[0], 0x50444653);
  t[4] = kRevisionMinor;
  t[5] = kRevisionMajor;
  t[6] = static_cast<uint8_t>(headers - 1);
  auto parameterHeader = [&](uint32_t at, uint8_t idLsb, uint32_t dwords, uint32_t pointer) {
    t[at + 0] = idLsb;
    t[at + 1] = kRevisionMinor;
    t[at + 2] = kRevisionMajor;
    t[at + 3] = static_cast<uint8_t>(dwords);
    t[at + 4] = static_cast<uint8_t>(pointer);
    t[at + 5] = static_cast<uint8_t>(pointer >> 8);
    t[at + 6] = static_cast<uint8_t>(pointer >> 16);
    t[at + 7] = 0xFF;  // id MSB of the JEDEC tables
  };
  parameterHeader(0x08, 0x00, kBasicTableDwords, kBasicTablePointer);
  if (above16M) parameterHeader(0x10, 0x84, kFourByteTableDwords, kFourByteTablePointer);
}

// The 16th DWORD: how 4-byte addressing is entered (31:24) and left (23:14).
uint32_t FourByteEntryExit(const ChipFacts& f, bool above16M) {
  uint32_t enter = 0, exit = 0;
  if (above16M) {
    if (f.fourByteMode) {
      enter |= f.fourByteModeNeedsWren ? 0x02 : 0x01;
      exit |= f.fourByteModeNeedsWren ? 0x02 : 0x01;
    }
    if (f.earWriteOp) {
      enter |= 0x04;
      exit |= 0x04;
    }
    if (f.earBit7SelectsFourByte) {
      enter |= 0x08;
      exit |= 0x08;
    }
    if (f.fourByteOpcodes) enter |= 0x20;
    exit |= 0x80;  // a power cycle leaves it
  }
  return enter << 24 | exit << 14 | 1u << 13;
}

// The basic flash parameter table, written DWORD by DWORD in the order of the standard's
// layout, so that each field can be checked against the standard line by line.
void WriteBasicTable(const ChipFacts& f, uint64_t density, bool above16M,
                     const std::vector<const EraseCommand*>& types, std::vector<uint8_t>& t) {
  uint32_t d[kBasicTableDwords + 1] = {};  // d[1] … d[16]
  const auto erase4k = std::find_if(types.begin(), types.end(),
                                    [](const EraseCommand* e) { return e->size == 4096; });
  // 1: erase sizes, write granularity, 4 KiB erase opcode, reads, address bytes.
  d[1] = 0xFF000000u | 0xE0u;
  d[1] |= erase4k != types.end() ? 0x1u | uint32_t{(*erase4k)->opcode} << 8 : 0x3u | 0xFF00u;
  if (f.pageSize >= 64 && !f.byteProgramOnly) d[1] |= 1u << 2;
  if (f.dualRead) d[1] |= 1u << 16;
  if (above16M) d[1] |= 1u << 17;  // three or four address bytes
  if (QuadUsable(f)) d[1] |= 1u << 22;
  d[1] |= 1u << 23;
  // 2: density in bits; above 2 Gbit as a power of two.
  const uint64_t bits = density * 8;
  d[2] = bits <= 0x80000000ull ? static_cast<uint32_t>(bits - 1)
                               : 0x80000000u | static_cast<uint32_t>(Log2(bits));
  // 3: 1-4-4 (none), 1-1-4; 4: 1-1-2, 1-2-2 (none).
  d[3] = QuadUsable(f) ? uint32_t{kQuadReadOp} << 24 | uint32_t{kReadDummyClocks} << 16 : 0;
  d[4] = f.dualRead ? uint32_t{kDualReadOp} << 8 | kReadDummyClocks : 0;
  // 5: no 2-2-2 or 4-4-4; 6, 7: their fields unused.
  d[5] = 0xFFFFFFEEu;
  d[6] = 0x0000FFFFu;
  d[7] = 0x0000FFFFu;
  // 8, 9: erase types, size as a power of two and opcode.
  for (std::size_t i = 0; i < 4; ++i) {
    const uint32_t half = i < types.size()
                              ? uint32_t{types[i]->opcode} << 8 | static_cast<uint32_t>(Log2(types[i]->size))
                              : 0xFF00u;
    d[8 + i / 2] |= half << (16 * (i % 2));
  }
  // 10: erase times, not modelled; 11: page size (bits 7:4), program time multiplier.
  d[10] = 0;
  const uint32_t page = f.byteProgramOnly ? 1 : f.pageSize;
  d[11] = static_cast<uint32_t>(Log2(page)) << 4 | 0x1u;
  // 12, 13: no suspend and resume; 14: no deep power-down, status polling by WIP.
  d[12] = 0xFFFFFFFFu;
  d[13] = 0xFFFFFFFFu;
  d[14] = 0xFFFFFFFFu;
  // 15: quad-enable requirement (bits 22:20).
  d[15] = 0xFF000000u | QuadEnableCode(f) << 20;
  d[16] = FourByteEntryExit(f, above16M);
  for (uint32_t i = 1; i <= kBasicTableDwords; ++i) {
    platform::StoreLe32(&t[kBasicTablePointer + 4 * (i - 1)], d[i]);
  }
}

// The 4-byte instruction table: the 4-byte instructions the part has, and the 4-byte erase of
// each erase type.
void WriteFourByteTable(const ChipFacts& f, const std::vector<const EraseCommand*>& types,
                        std::vector<uint8_t>& t) {
  uint32_t support = 0xFFF00000u;
  uint32_t opcodes = 0xFFFFFFFFu;
  if (f.fourByteOpcodes) {
    support |= 1u << 0 | 1u << 1 | 1u << 6;  // 13h, 0Ch, 12h
    if (f.dualRead) support |= 1u << 2;    // 3Ch
    if (QuadUsable(f)) {
      support |= 1u << 4;                                      // 6Ch
      if (f.quadProgramOp == 0x32) support |= 1u << 7;         // 34h
      if (f.quadProgramOp == 0x38) support |= 1u << 8;         // 3Eh
    }
    for (std::size_t i = 0; i < types.size(); ++i) {
      for (const EraseCommand& e : f.erases) {
        if (!e.fourByteAddress || e.size != types[i]->size) continue;
        support |= 1u << (9 + i);
        opcodes &= ~(0xFFu << (8 * i));
        opcodes |= uint32_t{e.opcode} << (8 * i);
        break;
      }
    }
  }
  platform::StoreLe32(&t[kFourByteTablePointer], support);
  platform::StoreLe32(&t[kFourByteTablePointer + 4], opcodes);
}

}  // namespace

std::vector<uint8_t> BuildSfdpTable(const ChipFacts& f) {
  const uint64_t density = f.sfdpStatedSize ? f.sfdpStatedSize : f.size;
  const bool above16M = density > kThreeByteLimit;
  const uint32_t length = above16M ? kFourByteTablePointer + 4 * kFourByteTableDwords
                                   : kFourByteTablePointer;
  std::vector<uint8_t> t(length, 0xFF);
  const std::vector<const EraseCommand*> types = EraseTypes(f);
  WriteHeaders(above16M, t);
  WriteBasicTable(f, density, above16M, types, t);
  if (above16M) WriteFourByteTable(f, types, t);
  return t;
}

}  // namespace sim
