// SPDX-License-Identifier: MIT
// Serial Flash Discoverable Parameters: the table a SPI NOR Flash returns to 5Ah (three
// address bytes, eight dummy clocks) describing itself. This file decodes the header, the
// parameter headers, the Basic Flash Parameter Table and the 4-byte address instruction
// table; summarises them; compares them with a database part; and builds a part from them.
//
// The bytes come from a chip, a file or a fake: every count, length and pointer is checked
// against the bytes at hand, and whatever cannot be trusted is reported in `problems`,
// never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/CustomParts.h"
#include "model/Records.h"

namespace chipwright {

// The SFDP address space that the program reads at most. Real tables end within a few
// hundred bytes; pointers beyond this are reported instead of followed.
inline constexpr uint32_t kSfdpMaxBytes = 64 * 1024;
inline constexpr uint8_t kSfdpReadOpcode = 0x5A;
inline constexpr int kSfdpReadDummyClocks = 8;

// Parameter ids (MSB << 8 | LSB).
inline constexpr uint16_t kSfdpBasicTableId = 0xFF00;
inline constexpr uint16_t kSfdpFourByteTableId = 0xFF84;

struct SfdpParameterHeader {
  uint16_t id = 0;  // MSB << 8 | LSB; a vendor table has the maker's JEDEC id as LSB
  uint8_t major = 0, minor = 0;
  uint32_t lengthDwords = 0;
  uint32_t pointer = 0;  // byte offset of the table
};

// A fast read mode: instruction, and the clocks between address and data (wait states and
// mode bits, which a host sends as dummy clocks alike).
struct SfdpFastRead {
  bool supported = false;
  uint8_t opcode = 0;
  uint8_t waitStates = 0;
  uint8_t modeClocks = 0;
  int DummyClocks() const { return waitStates + modeClocks; }
};

struct SfdpEraseType {
  uint32_t sizeBytes = 0;  // 0: this erase type does not exist
  uint8_t opcode = 0;
};

enum class SfdpAddressBytes : uint8_t { ThreeOnly = 0, ThreeOrFour = 1, FourOnly = 2, Reserved = 3 };

// How the quad-enable bit is set (the table's three-bit field).
enum class SfdpQuadEnable : uint8_t {
  NotNeeded = 0,           // no QE bit: quad reads work as they are, or the part has none
  Sr2Bit1WrsrClears = 1,   // SR2 bit 1, two-byte 01h; a one-byte 01h clears SR2
  Sr1Bit6 = 2,             // SR1 bit 6, one-byte 01h
  Sr2Bit7Via3Eh = 3,       // SR2 bit 7, written with 3Eh, read with 3Fh
  Sr2Bit1 = 4,             // SR2 bit 1, two-byte 01h; a one-byte 01h keeps SR2
  Sr2Bit1Read35h = 5,      // SR2 bit 1 read with 35h, written with a two-byte 01h
  Sr2Bit1Via31h = 6,       // SR2 bit 1 read with 35h, written with 31h
  Reserved = 7,
};

// Bits of the 4-byte addressing entry field (most significant byte of the 16th DWORD).
inline constexpr uint8_t kSfdpEnterB7 = 0x01;
inline constexpr uint8_t kSfdpEnterWrenB7 = 0x02;
inline constexpr uint8_t kSfdpEnterExtendedRegister = 0x04;  // C5h/C8h
inline constexpr uint8_t kSfdpEnterBankRegister = 0x08;      // 17h/16h, bit 7
inline constexpr uint8_t kSfdpEnterNonVolatile = 0x10;       // B5h/B1h
inline constexpr uint8_t kSfdpEnterOwnInstructions = 0x20;   // dedicated 4-byte instructions
inline constexpr uint8_t kSfdpEnterAlways = 0x40;            // always in 4-byte mode

struct SfdpBasicTable {
  uint8_t major = 0, minor = 0;
  uint32_t dwords = 0;  // DWORDs read (what the header says, or fewer when it lied)
  uint64_t densityBytes = 0;  // 0: not usable (reported)
  bool erase4kUniform = false;
  uint8_t erase4kOpcode = 0;
  bool writeGranularity64 = false;  // false: the part programs single bytes
  SfdpAddressBytes addressBytes = SfdpAddressBytes::ThreeOnly;
  bool dtr = false;
  SfdpFastRead read112, read122, read114, read144;
  SfdpEraseType erases[4];
  // From the 11th DWORD on (absent in a 9-DWORD table).
  std::optional<uint32_t> pageSize;
  std::optional<SfdpQuadEnable> quadEnable;
  std::optional<uint8_t> enter4Byte;   // kSfdpEnter… bits
  std::optional<uint16_t> exit4Byte;   // ten bits: E9h, WREN E9h, register, bank, …
};

// The 4-byte address instruction table: which instructions with four address bytes the
// part has.
struct SfdpFourByteTable {
  bool read13 = false, fastRead0C = false, read112_3C = false, read122_BC = false;
  bool read114_6C = false, read144_EC = false;
  bool program12 = false, program114_34 = false, program144_3E = false;
  bool eraseSupported[4] = {};
  uint8_t eraseOpcode[4] = {};  // for the erase types of the basic table
};

struct SfdpInfo {
  bool signature = false;  // "SFDP" at offset 0
  uint8_t major = 0, minor = 0;
  std::vector<SfdpParameterHeader> headers;
  std::optional<SfdpBasicTable> basic;
  std::optional<SfdpFourByteTable> fourByte;
  // Everything the bytes say that cannot be trusted, one sentence each.
  std::vector<std::string> problems;
};

// Decodes the bytes read from SFDP address 0 on.
SfdpInfo ParseSfdp(const uint8_t* data, std::size_t size);
inline SfdpInfo ParseSfdp(const std::vector<uint8_t>& bytes) {
  return ParseSfdp(bytes.data(), bytes.size());
}

// How many bytes from address 0 a reader must have for ParseSfdp to see every table, given
// what it has read so far: 8 while it has less than the header, the header and the parameter
// headers while it has less than those, else the end of the furthest table in kSfdpMaxBytes.
// 0 when the bytes are no SFDP. A reader reads that much, asks again, and stops when the
// answer no longer grows.
uint32_t SfdpBytesToRead(const uint8_t* data, std::size_t size);

// The summary for `detect`: one line per fact, the problems last.
std::string SfdpSummary(const SfdpInfo& info);

// A database part and its sets, for the comparison.
struct SpiPartFacts {
  const MemoryDevice* device = nullptr;
  const SpiInstructionSet* instructions = nullptr;  // may be null
  const SpiEraseSet* eraseSet = nullptr;            // may be null
  const SpiDualQuadSet* dualQuadSet = nullptr;      // may be null
};

// Every point where the part disagrees with the chip's table (size, page size, erase units
// and opcodes, 4-byte addressing, dual and quad read opcodes), one sentence each; empty when
// they agree or the table has no basic table to compare with.
std::vector<std::string> CompareSfdpWithPart(const SfdpInfo& info, const SpiPartFacts& part);

// The size the table gives, in bytes, when the table is usable; for the refusal of a write
// to a part whose size disagrees.
std::optional<uint64_t> SfdpDensityBytes(const SfdpInfo& info);
// That refusal: "W25Q128JV-IQ holds 16 MiB, but the chip's SFDP table says 32 MiB: nothing
// was written or erased."
std::string SfdpSizeRefusal(std::string_view partName, uint64_t partBytes, uint64_t chipBytes);

// The part the table describes, as an entry of the custom SPI section under the name: size,
// page, erase set, dual/quad set, address type (5 with the 4-byte instruction table's
// opcodes, 6 or 7 with the 4-byte mode), quad-enable method. False with *why when the table
// does not describe a part the program can drive.
bool BuildSfdpCustomEntry(const SfdpInfo& info, const std::string& name, CustomSpiEntry* entry,
                          std::string* why);

// The same part with its sets, read back from that entry exactly as a saved custom part is
// read in a later run, so that both runs drive the same part.
bool BuildPartFromSfdp(const SfdpInfo& info, const std::string& name, CustomSpiPart* part,
                       std::string* why);

}  // namespace chipwright
