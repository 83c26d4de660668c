// SPDX-License-Identifier: MIT
#include "model/Sfdp.h"

#include <algorithm>
#include <cstdio>

#include "model/DeviceDatabase.h"
#include "platform/ByteOrder.h"
#include "platform/Language.h"
#include "platform/ProfileFile.h"
#include "platform/TextFormat.h"

namespace chipwright {

namespace {

// ---- the layout ---------------------------------------------------------------------------

// SFDP header (8 bytes) and each parameter header (8 bytes).
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kSignatureOffset = 0;  // "SFDP" = 50444653h, little-endian
constexpr uint32_t kSignature = 0x50444653;
// The minor byte comes before the major byte here and in each parameter header, the reverse of how
// a revision is written.
constexpr std::size_t kMinorOffset = 4;
constexpr std::size_t kMajorOffset = 5;
// Stored as a count less one, so a byte of 0 means one header and 255 means 256. Readers add 1
// before they use it.
constexpr std::size_t kHeaderCountOffset = 6;  // number of parameter headers less one
constexpr std::size_t kParameterHeaderSize = 8;
constexpr std::size_t kParamIdLsbOffset = 0;
constexpr std::size_t kParamMinorOffset = 1;
constexpr std::size_t kParamMajorOffset = 2;
constexpr std::size_t kParamLengthOffset = 3;   // DWORDs
constexpr std::size_t kParamPointerOffset = 4;  // three bytes, little-endian
// The id is split across the header: the low byte comes first, the high byte last, after the
// pointer. ParseSfdp joins them as high << 8 | low.
constexpr std::size_t kParamIdMsbOffset = 7;

// Basic Flash Parameter Table DWORDs, numbered from 1 as the standard numbers them.
constexpr uint32_t kBasicMinimumDwords = 9;     // the first revision's table
// DWORDs 1 to 9 may be read freely once the minimum length is checked. The later ones (11, 15, 16)
// need a Has() test first, since shorter tables do not hold them.
constexpr int kDwordFeatures = 1;
constexpr int kDwordDensity = 2;
constexpr int kDwordQuadReads = 3;              // 1-4-4 low half, 1-1-4 high half
constexpr int kDwordDualReads = 4;              // 1-1-2 low half, 1-2-2 high half
constexpr int kDwordEraseTypes12 = 8;
constexpr int kDwordEraseTypes34 = 9;
constexpr int kDwordProgram = 11;               // page size in bits 7:4
constexpr int kDwordQuadEnable = 15;            // QER in bits 22:20
constexpr int kDwordFourByte = 16;              // entry 31:24, exit 23:14

// Features (1st DWORD).
constexpr uint32_t kEraseSizesMask = 0x3;
// This is a value of the two-bit field and not a flag: the field is masked and compared for
// equality, because testing bit 0 alone would also accept the value 3.
constexpr uint32_t kErase4kUniform = 0x1;
constexpr uint32_t kWriteGranularity64 = 1u << 2;
// The support bits do not run in the order of the modes: 16 is 1-1-2, 20 is 1-2-2, 21 is 1-4-4 and
// 22 is 1-1-4, with the address-bytes field in 18:17 and DTR in 19.
constexpr uint32_t kSupports112 = 1u << 16;
constexpr int kAddressBytesShift = 17;
constexpr uint32_t kSupportsDtr = 1u << 19;
constexpr uint32_t kSupports122 = 1u << 20;
constexpr uint32_t kSupports144 = 1u << 21;
constexpr uint32_t kSupports114 = 1u << 22;
// Density (2nd DWORD): bit 31 clear, bits 30:0 = bits - 1; set, bits 30:0 = N of 2^N bits.
constexpr uint32_t kDensityPowerOfTwo = 0x80000000u;

// 4-byte address instruction table, 1st DWORD: support bits; 2nd: erase opcodes.
constexpr uint32_t kFourByteMinimumDwords = 2;
constexpr uint32_t k4Read13 = 1u << 0, k4FastRead0C = 1u << 1, k4Read112 = 1u << 2,
                   k4Read122 = 1u << 3, k4Read114 = 1u << 4, k4Read144 = 1u << 5,
                   k4Program12 = 1u << 6, k4Program114 = 1u << 7, k4Program144 = 1u << 8;
// Bits 9 to 12 stand for erase types 1 to 4, the same types in the same order as in the basic
// table. The 4-byte table gives no sizes, so both tables are needed to describe a 4-byte erase.
constexpr int k4EraseTypeShift = 9;

// Three address bytes reach 2^24 bytes. The tests against this limit use "greater than", so a part
// of exactly 16 MiB still counts as a three-byte part.
constexpr uint32_t kThreeByteLimit = 16u * 1024 * 1024;
constexpr uint8_t kChipEraseOpcode = 0xC7;
constexpr uint64_t kLargestPart = 256u * 1024 * 1024;  // the largest size a part may have  // the table does not name one; every part has C7h

// ---- texts and DWORDs ----------------------------------------------------------------------

std::string Hex2(unsigned value) { return platform::Format("%02Xh", value & 0xFF); }

// Pads to six digits, which is enough for the 24-bit table pointers it prints: 80h becomes
// "000080h".
std::string Hex6(uint32_t value) { return platform::Format("%06Xh", value); }

// "4 KiB", "64 KiB", "16 MiB", "2 GiB", "512 bytes".
std::string SizeText(uint64_t bytes) {
  // Divides only while nothing is lost, so the text is exact: 65536 gives "64 KiB", but 1536 stays
  // "1536 bytes" because it is no whole number of KiB.
  const char* units[] = {"", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (unit < 4 && bytes >= 1024 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  if (unit == 0) return platform::Tr("%1 bytes", {std::to_string(bytes)});
  return std::to_string(bytes) + " " + units[unit];
}

// "128 Mbit", "2 Gbit".
std::string BitsText(uint64_t bytes) {
  uint64_t bits = bytes * 8;
  const char* units[] = {"bit", "Kbit", "Mbit", "Gbit", "Tbit"};
  int unit = 0;
  while (unit < 4 && bits >= 1024 && bits % 1024 == 0) {
    bits /= 1024;
    ++unit;
  }
  return std::to_string(bits) + " " + units[unit];
}

// A read mode from one half of a DWORD: wait states 4:0, mode clocks 7:5, opcode 15:8.
SfdpFastRead ReadMode(bool supported, uint32_t half) {
  // Example: the half EB44h has the low byte 0100 0100b, so bits 4:0 give 4 wait states, bits 7:5
  // give 2 mode clocks, and the opcode is EBh. When the support bit is clear the half is ignored
  // and the mode keeps its defaults, so stray opcode bits never reach a caller.
  SfdpFastRead mode;
  mode.supported = supported;
  if (!supported) return mode;
  mode.waitStates = static_cast<uint8_t>(half & 0x1F);
  mode.modeClocks = static_cast<uint8_t>((half >> 5) & 0x7);
  mode.opcode = static_cast<uint8_t>(half >> 8);
  return mode;
}

// The DWORDs of one table, with the bounds already checked.
class Dwords {
 public:
  // Keeps a bare pointer into the caller's bytes and copies nothing, so it must not outlive the
  // buffer given to ParseSfdp. The count is the number of DWORDs really present, which can be
  // smaller than the header claims.
  Dwords(const uint8_t* table, uint32_t count) : m_table(table), m_count(count) {}
  uint32_t Count() const { return m_count; }
  bool Has(int number) const { return number >= 1 && static_cast<uint32_t>(number) <= m_count; }
  // Numbers start at 1, so DWORD 1 is at byte 0 and DWORD 11 at byte 40. There is no range check
  // here: the caller must have tested Count() or Has(), and 0 is not a valid number.
  uint32_t operator[](int number) const {
    return platform::LoadLe32(m_table + 4 * static_cast<std::size_t>(number - 1));
  }

 private:
  const uint8_t* m_table;
  uint32_t m_count;
};

// The two tables that are decoded get their names first; the rest are told apart by the id bytes.
// FF81h becomes "JEDEC table 81h", while 00EFh becomes "vendor table EFh", which shows the low
// byte only.
std::string HeaderName(const SfdpParameterHeader& header) {
  if (header.id == kSfdpBasicTableId) return platform::Tr("basic flash parameter table");
  if (header.id == kSfdpFourByteTableId) return platform::Tr("4-byte address instruction table");
  // The function-specific tables of the standard are 81h-8Fh; the first revisions left the
  // high byte FFh on the makers' own tables as well, which carry the maker's id.
  const unsigned lsb = header.id & 0xFF;
  if ((header.id >> 8) == 0xFF && lsb >= 0x81 && lsb <= 0x8F) return platform::Tr("JEDEC table %1", {Hex2(lsb)});
  return platform::Tr("vendor table %1", {Hex2(lsb)});
}

// The DWORDs of a header's table that lie in the bytes, with a problem for each lie.
std::optional<Dwords> TableOf(const uint8_t* data, std::size_t size,
                              const SfdpParameterHeader& header, std::size_t headersEnd,
                              std::vector<std::string>* problems) {
  const std::string name = HeaderName(header);
  // The checks run from fatal to repairable: an empty table, or one starting inside the headers or
  // past the data, gives nothing, while one that is merely cut short is still used as far as it
  // goes.
  if (header.lengthDwords == 0) {
    problems->push_back(platform::Tr("The %1 has a length of zero.", {name}));
    return std::nullopt;
  }
  // Only a note: the table is still decoded from the address given.
  if (header.pointer % 4 != 0) {
    problems->push_back(platform::Tr("The %1 at %2 is not on a DWORD boundary.", {name, Hex6(header.pointer)}));
  }
  if (header.pointer < headersEnd) {
    problems->push_back(platform::Tr("The %1 at %2 lies inside the parameter headers.", {name, Hex6(header.pointer)}));
    return std::nullopt;
  }
  // This must come before the subtraction below: size - header.pointer is unsigned and would wrap
  // if the pointer were beyond the end.
  if (header.pointer >= size) {
    problems->push_back(platform::Tr("The %1 at %2 lies past the end of the %3 bytes read.",
                                     {name, Hex6(header.pointer), std::to_string(size)}));
    return std::nullopt;
  }
  // Example: with 256 bytes read, a pointer of 80h (128) and 40 DWORDs, the end is 128 + 160 =
  // 288, so only (256 - 128) / 4 = 32 DWORDs are kept and the problem names both numbers.
  const uint64_t end = header.pointer + 4ull * header.lengthDwords;
  uint32_t count = header.lengthDwords;
  if (end > size) {
    count = static_cast<uint32_t>((size - header.pointer) / 4);
    problems->push_back(platform::Tr("The %1 at %2 claims %3 DWORDs; only %4 lie in the bytes read.",
                                     {name, Hex6(header.pointer), std::to_string(header.lengthDwords),
                                      std::to_string(count)}));
  }
  // Happens when fewer than four bytes follow the pointer; the problem was already added above.
  if (count == 0) return std::nullopt;
  return Dwords(data + header.pointer, count);
}

// Turns the raw DWORDs into fields. Only a table that is too short gives nothing; a bad field adds
// a problem and is left at its default or kept as read, so one wrong value does not cost the rest
// of the table.
std::optional<SfdpBasicTable> DecodeBasic(const SfdpParameterHeader& header, const Dwords& d,
                                          std::vector<std::string>* problems) {
  // This check is what allows DWORDs 1 to 9 to be indexed below without asking Has() each time.
  if (d.Count() < kBasicMinimumDwords) {
    problems->push_back(platform::Tr("The basic flash parameter table has %1 DWORDs; it needs at least %2.",
                                     {std::to_string(d.Count()), std::to_string(kBasicMinimumDwords)}));
    return std::nullopt;
  }
  SfdpBasicTable t;
  t.major = header.major;
  t.minor = header.minor;
  t.dwords = d.Count();

  // Example: FFF120E5h has 01b in bits 1:0 (uniform 4 KiB erase), 20h as its opcode, bit 2 set
  // (64-byte granularity), 00b in bits 18:17 (three address bytes), no DTR, and all four fast-read
  // bits set.
  const uint32_t features = d[kDwordFeatures];
  t.erase4kUniform = (features & kEraseSizesMask) == kErase4kUniform;
  t.erase4kOpcode = static_cast<uint8_t>(features >> 8);
  t.writeGranularity64 = (features & kWriteGranularity64) != 0;
  t.addressBytes = static_cast<SfdpAddressBytes>((features >> kAddressBytesShift) & 0x3);
  if (t.addressBytes == SfdpAddressBytes::Reserved) {
    problems->push_back(platform::Tr("The address-bytes field holds the reserved value 3."));
  }
  t.dtr = (features & kSupportsDtr) != 0;

  const uint32_t density = d[kDwordDensity];
  // Two encodings share this DWORD. With bit 31 set, N = 30 means 2^30 bits, stored as 2^(30-3) =
  // 2^27 bytes, or 128 MiB. Below 3 the result would be less than a byte, and above 66 the shift
  // would leave 64 bits. A rejected density stays 0, which later code takes as "size unknown".
  if (density & kDensityPowerOfTwo) {
    const uint32_t exponent = density & ~kDensityPowerOfTwo;
    // 2^N bits, N at least 32 by the standard; a byte count must fit in 64 bits.
    if (exponent < 3 || exponent > 66) {
      problems->push_back(platform::Tr("The density 2^%1 bits cannot be right.", {std::to_string(exponent)}));
    } else {
      t.densityBytes = uint64_t{1} << (exponent - 3);
    }
  } else {
    // Widened to 64 bits before adding 1. Example: 07FFFFFFh + 1 = 2^27 bits, which is 16 MiB.
    const uint64_t bits = uint64_t{density} + 1;
    if (bits % 8 != 0) {
      problems->push_back(platform::Tr("The density of %1 bits is no whole number of bytes.", {std::to_string(bits)}));
    } else {
      t.densityBytes = bits / 8;
    }
  }

  // In both DWORDs the low and the high half belong to different modes, and the order differs: the
  // quad DWORD has 1-4-4 low and 1-1-4 high, the dual one 1-1-2 low and 1-2-2 high.
  const uint32_t quad = d[kDwordQuadReads];
  const uint32_t dual = d[kDwordDualReads];
  t.read144 = ReadMode(features & kSupports144, quad & 0xFFFF);
  t.read114 = ReadMode(features & kSupports114, quad >> 16);
  t.read112 = ReadMode(features & kSupports112, dual & 0xFFFF);
  t.read122 = ReadMode(features & kSupports122, dual >> 16);

  const uint32_t erases[2] = {d[kDwordEraseTypes12], d[kDwordEraseTypes34]};
  // Each DWORD holds two types, the lower-numbered one in its low half. Example: 520F200Ch gives
  // type 1 as 2^12 = 4 KiB with 20h and type 2 as 2^15 = 32 KiB with 52h. The index i is kept even
  // when a type is absent, because the 4-byte table refers to the types by the same position.
  for (int i = 0; i < 4; ++i) {
    const uint32_t half = (erases[i / 2] >> (16 * (i % 2))) & 0xFFFF;
    const unsigned exponent = half & 0xFF;
    // An exponent of 0 marks an unused type; its size stays 0, which is how the other functions
    // recognise it.
    if (exponent == 0) continue;
    // A shift of 32 or more on a 32-bit value is undefined in C++, so such a type is reported and
    // left out.
    if (exponent > 31) {
      problems->push_back(platform::Tr("Erase type %1 has a size of 2^%2 bytes.",
                                       {std::to_string(i + 1), std::to_string(exponent)}));
      continue;
    }
    t.erases[i].sizeBytes = uint32_t{1} << exponent;
    t.erases[i].opcode = static_cast<uint8_t>(half >> 8);
  }

  // The fields from the later DWORDs stay empty when the table is too short, so "not stated" can
  // be told from a stated value of 0. A page field of 8 gives 2^8 = 256 bytes.
  if (d.Has(kDwordProgram)) {
    t.pageSize = uint32_t{1} << ((d[kDwordProgram] >> 4) & 0xF);
  }
  if (d.Has(kDwordQuadEnable)) {
    t.quadEnable = static_cast<SfdpQuadEnable>((d[kDwordQuadEnable] >> 20) & 0x7);
  }
  if (d.Has(kDwordFourByte)) {
    t.enter4Byte = static_cast<uint8_t>(d[kDwordFourByte] >> 24);
    t.exit4Byte = static_cast<uint16_t>((d[kDwordFourByte] >> 14) & 0x3FF);
  }
  // The contradiction is reported but neither field is changed. The comparison and the part
  // builder both go by the size in this case.
  if (t.addressBytes == SfdpAddressBytes::ThreeOnly && t.densityBytes > kThreeByteLimit) {
    problems->push_back(platform::Tr("The table says three address bytes only, for a part of %1.",
                                     {SizeText(t.densityBytes)}));
  }
  if (t.quadEnable == SfdpQuadEnable::Reserved) {
    problems->push_back(platform::Tr("The quad-enable field holds the reserved value 7."));
  }
  // Checks the claimed revision against the DWORDs present, which may have been reduced by
  // TableOf, so a truncated read can also bring up this problem.
  if (t.major == 1 && t.minor >= 5 && d.Count() < 16) {
    problems->push_back(platform::Tr("The basic flash parameter table of revision 1.%1 has only %2 DWORDs.",
                                     {std::to_string(t.minor), std::to_string(d.Count())}));
  }
  return t;
}

// The first DWORD says which 4-byte instructions exist, the second holds one erase opcode per
// byte, type 1 in the lowest.
std::optional<SfdpFourByteTable> DecodeFourByte(const Dwords& d,
                                                std::vector<std::string>* problems) {
  if (d.Count() < kFourByteMinimumDwords) {
    problems->push_back(platform::Tr("The 4-byte address instruction table has %1 DWORD; it needs 2.",
                                     {std::to_string(d.Count())}));
    return std::nullopt;
  }
  SfdpFourByteTable t;
  const uint32_t bits = d[1];
  t.read13 = bits & k4Read13;
  t.fastRead0C = bits & k4FastRead0C;
  t.read112_3C = bits & k4Read112;
  t.read122_BC = bits & k4Read122;
  t.read114_6C = bits & k4Read114;
  t.read144_EC = bits & k4Read144;
  t.program12 = bits & k4Program12;
  t.program114_34 = bits & k4Program114;
  t.program144_3E = bits & k4Program144;
  const uint32_t opcodes = d[2];
  // Example: FFDC5C21h gives 21h, 5Ch, DCh and FFh for types 1 to 4. The opcode is stored even for
  // a type whose support bit is clear, so users must test eraseSupported before they take it.
  for (int i = 0; i < 4; ++i) {
    t.eraseSupported[i] = (bits >> (k4EraseTypeShift + i)) & 1;
    t.eraseOpcode[i] = static_cast<uint8_t>(opcodes >> (8 * i));
  }
  return t;
}

// Which header of an id to decode: the highest revision among them (a part may list an older
// table for older hosts beside its newer one).
const SfdpParameterHeader* NewestHeader(const std::vector<SfdpParameterHeader>& headers,
                                        uint16_t id) {
  // Compares major first, then minor, so 1.6 wins over 1.0. On equal revisions the first header
  // stays. The result points into the vector, or is null when no header has the id; it becomes
  // invalid if the vector grows.
  const SfdpParameterHeader* best = nullptr;
  for (const SfdpParameterHeader& header : headers) {
    if (header.id != id) continue;
    if (!best || header.major > best->major ||
        (header.major == best->major && header.minor > best->minor)) {
      best = &header;
    }
  }
  return best;
}

// Serves two purposes: the end of a header list of this length, and the offset of the header with
// this index. HeadersEnd(2) = 24 is both the end of two headers and the start of the third.
std::size_t HeadersEnd(std::size_t count) { return kHeaderSize + kParameterHeaderSize * count; }

}  // namespace

// Decodes in stages: signature, header, parameter headers, then the newest basic and the newest
// 4-byte table. Without the signature the result stays empty. After the signature is found,
// whatever goes wrong is added to problems and the parts that could be decoded are kept, so
// callers must test basic and fourByte before using them.
SfdpInfo ParseSfdp(const uint8_t* data, std::size_t size) {
  SfdpInfo info;
  // A null pointer is treated as no bytes, so the size test below returns before anything is read.
  if (!data) size = 0;
  if (size < kHeaderSize) {
    // Between 4 and 7 bytes the signature can be checked but the header cannot be used; reporting
    // it as cut short keeps this case apart from a chip without SFDP.
    if (size >= 4 && platform::LoadLe32(data + kSignatureOffset) == kSignature) {
      info.signature = true;
      info.problems.push_back(platform::Tr("The SFDP header is cut short after %1 bytes.", {std::to_string(size)}));
    }
    return info;
  }
  if (platform::LoadLe32(data + kSignatureOffset) != kSignature) return info;
  info.signature = true;
  // Lowering size here makes all later bounds checks work with the limit too, so tables beyond it
  // are reported as lying past the bytes read.
  if (size > kSfdpMaxBytes) {
    info.problems.push_back(platform::Tr("The SFDP data is %1 bytes; only the first %2 are read.",
                                         {std::to_string(size), std::to_string(kSfdpMaxBytes)}));
    size = kSfdpMaxBytes;
  }
  info.minor = data[kMinorOffset];
  info.major = data[kMajorOffset];
  const std::size_t claimed = std::size_t{data[kHeaderCountOffset]} + 1;
  std::size_t count = claimed;
  // Example: 24 bytes with 3 headers claimed would need 32, so the count falls to (24 - 8) / 8 = 2
  // and the loop below stays within the data.
  if (HeadersEnd(count) > size) {
    count = (size - kHeaderSize) / kParameterHeaderSize;
    info.problems.push_back(platform::Tr("The header claims %1 parameter headers; only %2 lie in the bytes read.",
                                         {std::to_string(claimed), std::to_string(count)}));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* p = data + HeadersEnd(i);
    SfdpParameterHeader header;
    header.id = static_cast<uint16_t>(p[kParamIdMsbOffset] << 8 | p[kParamIdLsbOffset]);
    header.minor = p[kParamMinorOffset];
    header.major = p[kParamMajorOffset];
    header.lengthDwords = p[kParamLengthOffset];
    header.pointer = static_cast<uint32_t>(p[kParamPointerOffset]) |
                     static_cast<uint32_t>(p[kParamPointerOffset + 1]) << 8 |
                     static_cast<uint32_t>(p[kParamPointerOffset + 2]) << 16;
    info.headers.push_back(header);
  }
  // The first revisions left the id's high byte unused (FFh) and required the basic table's
  // header first; a first header with id LSB 00h is the basic table whatever its MSB says.
  if (!info.headers.empty() && (info.headers[0].id & 0xFF) == 0x00 &&
      info.headers[0].id != kSfdpBasicTableId) {
    info.problems.push_back(platform::Tr("The first parameter header has the id %1; taken as the basic table.",
                                         {Hex2(info.headers[0].id >> 8) + Hex2(info.headers[0].id & 0xFF)}));
    info.headers[0].id = kSfdpBasicTableId;
  }
  // Taken after the count may have been reduced and after the first id may have been corrected, as
  // NewestHeader looks only at the ids. From here on info.headers is not changed, so the pointers
  // into it stay valid.
  const std::size_t headersEnd = HeadersEnd(count);
  if (const SfdpParameterHeader* header = NewestHeader(info.headers, kSfdpBasicTableId)) {
    if (std::optional<Dwords> d = TableOf(data, size, *header, headersEnd, &info.problems)) {
      info.basic = DecodeBasic(*header, *d, &info.problems);
    }
  } else if (count > 0) {
    info.problems.push_back(platform::Tr("No parameter header names the basic flash parameter table."));
  }
  if (const SfdpParameterHeader* header = NewestHeader(info.headers, kSfdpFourByteTableId)) {
    if (std::optional<Dwords> d = TableOf(data, size, *header, headersEnd, &info.problems)) {
      info.fourByte = DecodeFourByte(*d, &info.problems);
    }
  }
  return info;
}

// Tells a reader how many bytes it needs, learning more with each call: first the 8-byte header,
// then the header list, then the end of the furthest table. The caller reads that many and asks
// again until it has enough. A result of 0 means the signature is wrong and there is nothing to
// read.
uint32_t SfdpBytesToRead(const uint8_t* data, std::size_t size) {
  if (!data || size < kHeaderSize) return kHeaderSize;
  if (platform::LoadLe32(data + kSignatureOffset) != kSignature) return 0;
  const std::size_t count = std::size_t{data[kHeaderCountOffset]} + 1;
  const std::size_t headersEnd = HeadersEnd(count);
  // The pointers in the list can only be looked at once the whole list has been read. With two
  // headers this asks for 24 bytes.
  if (size < headersEnd) return static_cast<uint32_t>(headersEnd);
  uint64_t end = headersEnd;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* p = data + HeadersEnd(i);
    const uint64_t pointer = static_cast<uint64_t>(p[kParamPointerOffset]) |
                             static_cast<uint64_t>(p[kParamPointerOffset + 1]) << 8 |
                             static_cast<uint64_t>(p[kParamPointerOffset + 2]) << 16;
    // Example: a pointer of 80h with 16 DWORDs ends at 128 + 64 = 192. The largest such end is
    // what counts, since the tables may lie in any order.
    const uint64_t tableEnd = pointer + 4ull * p[kParamLengthOffset];
    // A table beyond the limit is not read at all (ParseSfdp reports it).
    if (tableEnd <= kSfdpMaxBytes) end = std::max(end, tableEnd);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(end, kSfdpMaxBytes));
}

namespace {

std::string ReadModeText(const char* name, const SfdpFastRead& mode) {
  const std::string dummy = std::to_string(mode.DummyClocks());
  return std::string(name) + " " + Hex2(mode.opcode) + " (" +
         (mode.modeClocks ? platform::Tr("%1 dummy clocks, %2 of them mode bits", {dummy, std::to_string(mode.modeClocks)})
                          : platform::Tr("%1 dummy clocks", {dummy})) +
         ")";
}

std::string QuadEnableText(SfdpQuadEnable method) {
  switch (method) {
    case SfdpQuadEnable::NotNeeded: return platform::Tr("no quad-enable bit");
    case SfdpQuadEnable::Sr2Bit1WrsrClears:
      return platform::Tr("status register 2 bit 1, set with a two-byte 01h (a one-byte 01h clears it)");
    case SfdpQuadEnable::Sr1Bit6: return platform::Tr("status register 1 bit 6, set with a one-byte 01h");
    case SfdpQuadEnable::Sr2Bit7Via3Eh: return platform::Tr("status register 2 bit 7, set with 3Eh (read 3Fh)");
    case SfdpQuadEnable::Sr2Bit1: return platform::Tr("status register 2 bit 1, set with a two-byte 01h");
    case SfdpQuadEnable::Sr2Bit1Read35h:
      return platform::Tr("status register 2 bit 1 (read 35h), set with a two-byte 01h");
    case SfdpQuadEnable::Sr2Bit1Via31h: return platform::Tr("status register 2 bit 1, set with 31h (read 35h)");
    case SfdpQuadEnable::Reserved: return platform::Tr("a reserved value");
  }
  return "";
}

// The byte is a set of flags, so a part may offer several ways. They are joined with "; " because
// one of the ways contains a comma itself.
std::string EnterText(uint8_t bits) {
  std::vector<std::string> ways;
  if (bits & kSfdpEnterB7) ways.push_back("B7h");
  if (bits & kSfdpEnterWrenB7) ways.push_back("WREN, B7h");
  if (bits & kSfdpEnterExtendedRegister) ways.push_back(platform::Tr("extended address register C5h/C8h"));
  if (bits & kSfdpEnterBankRegister) ways.push_back(platform::Tr("bank register 17h/16h bit 7"));
  if (bits & kSfdpEnterNonVolatile) ways.push_back(platform::Tr("non-volatile configuration B5h/B1h"));
  if (bits & kSfdpEnterOwnInstructions) ways.push_back(platform::Tr("dedicated 4-byte instructions"));
  if (bits & kSfdpEnterAlways) ways.push_back(platform::Tr("always in 4-byte mode"));
  if (ways.empty()) return platform::Tr("none");
  std::string text;
  for (const std::string& way : ways) text += (text.empty() ? "" : "; ") + way;
  return text;
}

}  // namespace

// Builds the report from whatever ParseSfdp could decode. The density and the later fields are
// printed only as far as the table states them, and the problems come last, including when there
// is no basic table.
std::string SfdpSummary(const SfdpInfo& info) {
  if (!info.signature) return platform::Tr("No SFDP: the chip does not answer 5Ah with the \"SFDP\" signature.\n");
  const std::string revision = std::to_string(info.major) + "." + std::to_string(info.minor);
  // The two forms are separate texts marked with N_ and looked up by Tr, so that a translation can
  // word the singular and the plural on its own.
  std::string text = platform::Tr(info.headers.size() == 1 ? N_("SFDP revision %1, %2 parameter header")
                                                           : N_("SFDP revision %1, %2 parameter headers"),
                                  {revision, std::to_string(info.headers.size())}) +
                     "\n";
  for (const SfdpParameterHeader& header : info.headers) {
    text += "  " + platform::Tr("%1 %2, %3 DWORDs at %4",
                                {HeaderName(header), std::to_string(header.major) + "." + std::to_string(header.minor),
                                 std::to_string(header.lengthDwords), Hex6(header.pointer)}) +
            "\n";
  }
  if (const std::optional<SfdpBasicTable>& t = info.basic) {
    if (t->densityBytes) {
      text += platform::Tr("Density: %1 (%2)", {BitsText(t->densityBytes), SizeText(t->densityBytes)}) + "\n";
    }
    text += platform::Tr("Page size: %1",
                         {t->pageSize ? SizeText(*t->pageSize)
                                      : platform::Tr(t->writeGranularity64 ? N_("not stated (programs 64 bytes or more)")
                                                                           : N_("not stated (programs single bytes)"))}) +
            "\n";
    std::string erases;
    for (const SfdpEraseType& erase : t->erases) {
      if (erase.sizeBytes == 0) continue;
      erases += (erases.empty() ? "" : ", ") + SizeText(erase.sizeBytes) + " " + Hex2(erase.opcode);
    }
    text += platform::Tr("Erase types: %1", {erases.empty() ? platform::Tr("none") : erases}) + "\n";
    // Indexed by the two-bit address field, which can hold 0 to 3, so the four texts must stay in
    // the order of the SfdpAddressBytes values.
    const char* addressing[] = {N_("3 bytes"), N_("3 or 4 bytes"), N_("4 bytes only"), N_("reserved value")};
    text += platform::Tr("Addressing: %1", {platform::Tr(addressing[static_cast<int>(t->addressBytes)])});
    if (t->enter4Byte) text += platform::Tr("; 4-byte mode: %1", {EnterText(*t->enter4Byte)});
    text += "\n";
    // Nested in the basic table's block because the erase sizes come from there: a 4-byte erase is
    // listed only if its support bit is set and the type with the same index has a size.
    if (const std::optional<SfdpFourByteTable>& f = info.fourByte) {
      std::string ops;
      auto add = [&](bool on, const char* what) {
        if (on) ops += (ops.empty() ? "" : ", ") + std::string(what);
      };
      add(f->read13, platform::Tr("read 13h"));
      add(f->fastRead0C, platform::Tr("fast read 0Ch"));
      add(f->read112_3C, "1-1-2 3Ch");
      add(f->read122_BC, "1-2-2 BCh");
      add(f->read114_6C, "1-1-4 6Ch");
      add(f->read144_EC, "1-4-4 ECh");
      add(f->program12, platform::Tr("program 12h"));
      add(f->program114_34, platform::Tr("1-1-4 program 34h"));
      add(f->program144_3E, platform::Tr("1-4-4 program 3Eh"));
      for (int i = 0; i < 4; ++i) {
        if (f->eraseSupported[i] && t->erases[i].sizeBytes) {
          ops += (ops.empty() ? "" : ", ") +
                 platform::Tr("erase %1 %2", {SizeText(t->erases[i].sizeBytes), Hex2(f->eraseOpcode[i])});
        }
      }
      text += platform::Tr("4-byte instructions: %1", {ops.empty() ? platform::Tr("none") : ops}) + "\n";
    }
    text += platform::Tr("Quad enable: %1",
                         {t->quadEnable ? QuadEnableText(*t->quadEnable) : platform::Tr("not stated")}) +
            "\n";
    std::string reads;
    for (auto [name, mode] : {std::pair<const char*, const SfdpFastRead*>{"1-1-2", &t->read112},
                              {"1-2-2", &t->read122},
                              {"1-1-4", &t->read114},
                              {"1-4-4", &t->read144}}) {
      if (mode->supported) reads += (reads.empty() ? "" : ", ") + ReadModeText(name, *mode);
    }
    text += platform::Tr("Fast reads: %1", {reads.empty() ? platform::Tr("none") : reads}) + "\n";
  }
  for (const std::string& problem : info.problems) text += platform::Tr("Problem: %1", {problem}) + "\n";
  return text;
}

// Only builds the message. It states that nothing was written or erased, so it fits only where the
// caller gives up before the first write or erase.
std::string SfdpSizeRefusal(std::string_view partName, uint64_t partBytes, uint64_t chipBytes) {
  return platform::Tr("%1 holds %2, but the chip's SFDP table says %3: nothing was written or erased.",
                      {std::string(partName), SizeText(partBytes), SizeText(chipBytes)});
}

// Turns the internal "0 = unknown" into an empty result, so that callers cannot take a missing or
// rejected density for a real size.
std::optional<uint64_t> SfdpDensityBytes(const SfdpInfo& info) {
  if (!info.basic || info.basic->densityBytes == 0) return std::nullopt;
  return info.basic->densityBytes;
}

namespace {

// The erase type of the table with this size, or -1.
int EraseTypeOfSize(const SfdpBasicTable& t, uint32_t bytes) {
  for (int i = 0; i < 4; ++i) {
    if (t.erases[i].sizeBytes == bytes) return i;
  }
  return -1;
}

bool HasEnterB7(const SfdpBasicTable& t) {
  return t.enter4Byte && (*t.enter4Byte & (kSfdpEnterB7 | kSfdpEnterWrenB7)) != 0;
}

// Reading and programming are the least a part needs to be driven without the 4-byte mode. The
// erases are not looked at here; ChooseEraseSet drops those that have no 4-byte form.
bool HasOwnFourByteOpcodes(const SfdpInfo& info) {
  return info.fourByte && info.fourByte->read13 && info.fourByte->program12;
}

// The database's erases against the table's erase types (and their 4-byte forms where the
// part uses the 4-byte instructions).
void CompareErases(const SfdpInfo& info, const SpiEraseSet& e, bool fourByteOpcodes,
                   std::vector<std::string>& found) {
  const SfdpBasicTable& t = *info.basic;
  const std::pair<int32_t, int32_t> units[] = {
      {e.serSizeKb, e.serOpcode}, {e.ber1SizeKb, e.ber1Opcode}, {e.ber2SizeKb, e.ber2Opcode}};
  for (auto [kb, opcode] : units) {
    // A size or opcode of 0 or less means that the database has no erase in this place, so there
    // is nothing to compare.
    if (kb <= 0 || opcode <= 0) continue;
    const uint32_t bytes = static_cast<uint32_t>(kb) * 1024;
    const int type = EraseTypeOfSize(t, bytes);
    if (type < 0) {
      found.push_back(platform::Tr("Erase: the database erases %1 with %2; the chip's table has no erase of that size.",
                                   {SizeText(bytes), Hex2(static_cast<unsigned>(opcode))}));
      continue;
    }
    uint8_t expected = t.erases[type].opcode;
    bool fourByteForm = false;
    // For a part driven with 4-byte instructions the opcode from the 4-byte table replaces the
    // basic one, taken at the same type index. Example: if type 1 is 4 KiB with 20h in the basic
    // table and 21h in the other, a database value of 21h matches and 20h is reported.
    if (fourByteOpcodes && info.fourByte) {
      if (!info.fourByte->eraseSupported[type]) {
        found.push_back(
            platform::Tr("Erase: the database erases %1 with %2; the chip's table has no 4-byte erase of that size.",
                         {SizeText(bytes), Hex2(static_cast<unsigned>(opcode))}));
        continue;
      }
      expected = info.fourByte->eraseOpcode[type];
      fourByteForm = true;
    }
    // The size was found, but without the second table the opcode has nothing to be compared with;
    // holding it against the three-byte opcode would give a false difference.
    if (fourByteOpcodes && !info.fourByte) continue;  // no table of the 4-byte forms
    if (expected != static_cast<uint8_t>(opcode)) {
      found.push_back(platform::Tr(fourByteForm ? N_("Erase: 4-byte %1 is %2 in the chip's table, %3 in the database.")
                                                : N_("Erase: %1 is %2 in the chip's table, %3 in the database."),
                                   {SizeText(bytes), Hex2(expected), Hex2(static_cast<unsigned>(opcode))}));
    }
  }
}

// How the part reaches the addresses above 16 MiB, in the database and in the table.
void CompareAddressing(const SfdpInfo& info, const SpiPartFacts& part,
                       std::vector<std::string>& found) {
  const SfdpBasicTable& t = *info.basic;
  const MemoryDevice& device = *part.device;
  const bool fourByteOpcodes = device.addressType == 5;
  const bool tableAbove16M = t.densityBytes > kThreeByteLimit;
  // A table above 16 MiB that says "three bytes only" contradicts itself (reported by the
  // parser); its size decides.
  if (device.addressType >= 5 && device.addressType <= 7 && !tableAbove16M &&
      t.addressBytes == SfdpAddressBytes::ThreeOnly) {
    found.push_back(platform::Tr("Addressing: the database uses four address bytes; the chip's table says three only."));
  } else if (device.addressType <= 3 && tableAbove16M) {
    found.push_back(platform::Tr(
        "Addressing: the database uses three address bytes; the chip's table says the part is above 16 MiB."));
  } else if (fourByteOpcodes) {
    // The 4-byte table decides when there is one. The flag in the basic table counts only without
    // it, and if the chip states neither, nothing is reported.
    const bool own = HasOwnFourByteOpcodes(info) ||
                     (!info.fourByte && t.enter4Byte &&
                      (*t.enter4Byte & kSfdpEnterOwnInstructions));
    if (!own && (info.fourByte || t.enter4Byte)) {
      found.push_back(platform::Tr("Addressing: the database uses the 4-byte instructions; the chip's table names none."));
    }
    if (part.instructions && info.fourByte) {
      if (part.instructions->read == 0x13 && !info.fourByte->read13)
        found.push_back(platform::Tr("Read: the database reads with 13h; the chip's table does not list it."));
      if (part.instructions->write == 0x12 && !info.fourByte->program12)
        found.push_back(platform::Tr("Program: the database programs with 12h; the chip's table does not list it."));
    }
  } else if ((device.addressType == 6 || device.addressType == 7) && t.enter4Byte &&
             !HasEnterB7(t)) {
    found.push_back(platform::Tr("Addressing: the database enters the 4-byte mode with B7h; the chip's table does not name B7h."));
  }
}

// The database's dual and quad reads against the table's 1-1-2 and 1-1-4 reads.
void CompareReads(const SfdpInfo& info, const SpiDualQuadSet& q, bool fourByteOpcodes,
                  std::vector<std::string>& found) {
  const SfdpBasicTable& t = *info.basic;
  struct Read {
    const char* name;
    uint8_t opcode, dummy;
    const SfdpFastRead& mode;
    uint8_t fourByteOpcode;
    bool fourByteListed;
  };
  // The last two columns are the opcode of the 4-byte form and whether the chip lists it. A read
  // without a 4-byte table counts as not listed, so the use below asks for the table first.
  const Read reads[] = {
      {N_("Dual read"), q.dor, q.dorDummy, t.read112, 0x3C, info.fourByte && info.fourByte->read112_3C},
      {N_("Quad read"), q.qor, q.qorDummy, t.read114, 0x6C, info.fourByte && info.fourByte->read114_6C},
  };
  for (const Read& r : reads) {
    if (r.opcode == 0) continue;
    const std::string name = platform::Tr(r.name);
    // A 4-byte opcode such as 6Ch is checked against the 4-byte table only, since the basic table
    // names the three-byte opcode and would always differ. Control then goes on to the dummy
    // clocks, which are given only in the basic table.
    if (fourByteOpcodes && r.opcode == r.fourByteOpcode) {
      if (info.fourByte && !r.fourByteListed)
        found.push_back(platform::Tr("%1: the database uses %2; the chip's 4-byte instruction table does not list it.",
                                     {name, Hex2(r.opcode)}));
    } else if (!r.mode.supported) {
      found.push_back(platform::Tr("%1: the database uses %2; the chip's table says the part has no such read.",
                                   {name, Hex2(r.opcode)}));
      // Once the read is missing or its opcode differs, the dummy clocks belong to another
      // instruction, so they are not compared.
      continue;
    } else if (r.mode.opcode != r.opcode) {
      found.push_back(platform::Tr("%1: %2 in the chip's table, %3 in the database.",
                                   {name, Hex2(r.mode.opcode), Hex2(r.opcode)}));
      continue;
    }
    if (r.mode.supported && r.mode.DummyClocks() != r.dummy) {
      found.push_back(platform::Tr("%1: %2 dummy clocks in the chip's table, %3 in the database.",
                                   {name, std::to_string(r.mode.DummyClocks()), std::to_string(r.dummy)}));
    }
  }
}

}  // namespace

// Gives one line of text per difference, in the order size, page, erases, addressing, reads. An
// empty list also comes back when there is no basic table or no device, so a caller that wants to
// report a match must check info.basic itself.
std::vector<std::string> CompareSfdpWithPart(const SfdpInfo& info, const SpiPartFacts& part) {
  std::vector<std::string> found;
  if (!info.basic || !part.device) return found;
  const SfdpBasicTable& t = *info.basic;
  const MemoryDevice& device = *part.device;
  const bool fourByteOpcodes = device.addressType == 5;

  // A density of 0 and an unstated page size mean that the chip says nothing about them, so they
  // are skipped and not counted as differences.
  if (t.densityBytes && t.densityBytes != static_cast<uint64_t>(device.memorySize)) {
    found.push_back(platform::Tr("Size: the chip's table says %1, the database %2.",
                                 {SizeText(t.densityBytes), SizeText(static_cast<uint64_t>(device.memorySize))}));
  }
  if (t.pageSize && *t.pageSize != static_cast<uint32_t>(device.pageSize)) {
    found.push_back(platform::Tr("Page size: the chip's table says %1, the database %2.",
                                 {SizeText(*t.pageSize), SizeText(static_cast<uint64_t>(device.pageSize))}));
  }

  if (part.eraseSet) CompareErases(info, *part.eraseSet, fourByteOpcodes, found);
  CompareAddressing(info, part, found);
  if (part.dualQuadSet) CompareReads(info, *part.dualQuadSet, fourByteOpcodes, found);
  return found;
}

namespace {

// Lets a function store its reason and return false in one statement. The pointer must not be
// null, which therefore holds for the builders that pass theirs on.
bool Fail(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

// Address type: three bytes up to 16 MiB; above, the 4-byte instructions where the table
// lists them, else the 4-byte mode (and the extended address register cleared after it where
// the part has one). *ownOpcodes tells whether the 4-byte instructions were chosen.
bool ChooseAddressType(const SfdpInfo& info, CustomSpiEntry* entry, bool* ownOpcodes,
                       std::string* why) {
  const SfdpBasicTable& t = *info.basic;
  *ownOpcodes = false;
  // The size decides first. At 16 MiB or less the three-byte instructions are used even if the
  // chip lists 4-byte ones, except that a part which takes four bytes only is refused.
  const bool above16M = t.densityBytes > kThreeByteLimit;
  if (!above16M) {
    if (t.addressBytes == SfdpAddressBytes::FourOnly)
      return Fail(why, platform::Tr("The chip's SFDP says it takes four address bytes only, below 16 MiB."));
    entry->addressType = 3;
  } else if (HasOwnFourByteOpcodes(info)) {
    entry->addressType = 5;
    *ownOpcodes = true;
  } else if (HasEnterB7(t)) {
    // HasEnterB7 is true only if enter4Byte has a value, so it can be read here without another
    // test.
    entry->addressType = (*t.enter4Byte & kSfdpEnterExtendedRegister) ? 7 : 6;
  } else {
    return Fail(why, platform::Tr("The chip's SFDP says the part is %1 but names no way the program can reach above "
                                  "16 MiB (4-byte instructions 13h/12h or B7h).",
                                  {SizeText(t.densityBytes)}));
  }
  return true;
}

// Erase set: 4 KiB sector, a block below 64 KiB, a block of 64 KiB or more (sizes held in one
// byte of KB), and chip erase.
void ChooseEraseSet(const SfdpInfo& info, bool ownOpcodes, CustomSpiEntry* entry) {
  const SfdpBasicTable& t = *info.basic;
  // Holds the index of the erase type per slot, not its size, so that the opcode can afterwards be
  // taken from either table.
  int chosen[3] = {-1, -1, -1};
  for (int i = 0; i < 4; ++i) {
    const uint32_t bytes = t.erases[i].sizeBytes;
    // ownOpcodes is true only if ChooseAddressType found a 4-byte table, which is why
    // info.fourByte can be used here without a test.
    if (bytes == 0 || (ownOpcodes && !(info.fourByte->eraseSupported[i]))) continue;
    // Example: types of 4, 32, 64 and 256 KiB fill slots 0, 1 and 2, and the last is left out
    // because 256 does not fit in one byte. Sizes below 4 KiB are left out as well.
    const int slot = bytes == 4096 ? 0 : (bytes > 4096 && bytes < 65536) ? 1
                                      : (bytes >= 65536 && bytes <= 255 * 1024) ? 2 : -1;
    if (slot < 0) continue;
    // Of two types for one slot the larger block erases faster.
    if (chosen[slot] < 0 || bytes > t.erases[chosen[slot]].sizeBytes) chosen[slot] = i;
  }
  for (int slot = 0; slot < 3; ++slot) {
    const int i = chosen[slot];
    // A slot without a matching type keeps the defaults of the new entry.
    if (i < 0) continue;
    entry->eraseOpcodes[slot] = ownOpcodes ? info.fourByte->eraseOpcode[i] : t.erases[i].opcode;
    entry->eraseSizesKb[slot] = static_cast<int32_t>(t.erases[i].sizeBytes / 1024);
  }
  entry->eraseOpcodes[3] = kChipEraseOpcode;
}

// Quad mode is usable where the table says how to switch it with a status write: whether it
// is, and the status writes that switch it on and off.
bool QuadSwitch(const SfdpBasicTable& t, uint8_t enable[3], uint8_t disable[3]) {
  // Without this field it is not known how to switch quad mode, so quad is left out and not
  // guessed at.
  if (!t.quadEnable) return false;
  switch (*t.quadEnable) {
    case SfdpQuadEnable::NotNeeded: return true;
    case SfdpQuadEnable::Sr2Bit1WrsrClears:
    case SfdpQuadEnable::Sr2Bit1:
    case SfdpQuadEnable::Sr2Bit1Read35h:
    case SfdpQuadEnable::Sr2Bit1Via31h:  // these parts take the two-byte 01h as well
      // In each array element 0 picks the kind of status write and the other two hold the bytes
      // for status registers 1 and 2. Bit 1 of register 2 is 02h; disable uses the same write with
      // that byte left 0.
      enable[0] = disable[0] = kQuadWrsr2;
      enable[2] = 0x02;
      return true;
    case SfdpQuadEnable::Sr1Bit6:
      enable[0] = disable[0] = kQuadWrsr1;
      // Bit 6 of status register 1 is 40h. Here too disable differs from enable only in that bit
      // being 0.
      enable[1] = 0x40;
      return true;
    // This method needs 3Eh, which neither of the two kinds of status write covers, so quad is not
    // offered and the part can still be built with its other reads.
    case SfdpQuadEnable::Sr2Bit7Via3Eh:
    case SfdpQuadEnable::Reserved:
      break;
  }
  return false;
}

// Dual and quad output reads (the program's DUAL and QUAD modes use 1-1-2 and 1-1-4).
void ChooseDualQuad(const SfdpInfo& info, bool ownOpcodes, CustomSpiEntry* entry) {
  const SfdpBasicTable& t = *info.basic;
  // With 4-byte instructions both tables must list the read: the 4-byte table confirms the opcode,
  // but the dummy clocks come from the basic table alone.
  const bool dual = ownOpcodes ? info.fourByte->read112_3C && t.read112.supported
                               : t.read112.supported;
  const bool quadRead = ownOpcodes ? info.fourByte->read114_6C && t.read114.supported
                                   : t.read114.supported;
  // Set up as "no write needed" because QuadSwitch fills in only what a method needs and leaves
  // both arrays untouched for parts without a quad-enable bit.
  uint8_t enable[3] = {kQuadNone, 0, 0}, disable[3] = {kQuadNone, 0, 0};
  const bool quadSwitchable = QuadSwitch(t, enable, disable);
  // Being able to read is not enough: a quad read without a usable switch is dropped, while the
  // dual read does not depend on it.
  const bool quad = quadRead && quadSwitchable;
  if (dual || quad) {
    entry->hasDualQuad = true;
    entry->hasQuadMode = true;
    if (dual) {
      entry->dualQuadOpcodes[0] = ownOpcodes ? 0x3C : t.read112.opcode;
      entry->dummyCounts[0] = static_cast<uint8_t>(t.read112.DummyClocks());
    }
    if (quad) {
      entry->dualQuadOpcodes[2] = ownOpcodes ? 0x6C : t.read114.opcode;
      entry->dummyCounts[2] = static_cast<uint8_t>(t.read114.DummyClocks());
      // The quad program opcode is filled in only from the 4-byte table, as the basic table's
      // decoded fields tell nothing about 1-1-4 programming.
      if (ownOpcodes && info.fourByte->program114_34) entry->dualQuadOpcodes[3] = 0x34;
      std::copy(std::begin(enable), std::end(enable), entry->quadEnable);
      std::copy(std::begin(disable), std::end(disable), entry->quadDisable);
    }
  }
}

}  // namespace

// Checks first, then fills the entry from the top down. The entry is reset before the first check,
// so after a failure it holds no old values, but it may be partly filled if the addressing was
// refused; use it only when the result is true.
bool BuildSfdpCustomEntry(const SfdpInfo& info, const std::string& name, CustomSpiEntry* entry,
                          std::string* why) {
  *entry = CustomSpiEntry();
  if (!info.signature) return Fail(why, platform::Tr("The chip has no SFDP table to build a part from."));
  if (!info.basic) return Fail(why, platform::Tr("The chip's SFDP has no usable basic flash parameter table."));
  const SfdpBasicTable& t = *info.basic;
  if (name.empty()) return Fail(why, platform::Tr("A part built from SFDP needs a name."));
  if (const std::string problem = CustomNameProblem(name); !problem.empty()) return Fail(why, problem);
  if (t.densityBytes == 0) return Fail(why, platform::Tr("The chip's SFDP states no usable size."));
  // n & (n - 1) clears the lowest set bit, so it is 0 only for powers of two: 1000000h & FFFFFFh =
  // 0, while 1800000h & 17FFFFFh leaves 1000000h and is refused.
  if (t.densityBytes < 1024 || (t.densityBytes & (t.densityBytes - 1)) != 0 ||
      t.densityBytes > kLargestPart) {
    return Fail(why, platform::Tr(
        "The chip's SFDP gives a size of %1, which the program cannot drive (a power of two from 1 KiB to 256 MiB).",
        {SizeText(t.densityBytes)}));
  }
  entry->entryName = name;
  entry->isFlash = true;
  // The limit of 256 MiB = 2^28 checked above makes sure that the size fits in 32 signed bits.
  entry->memorySize = static_cast<int32_t>(t.densityBytes);
  // A stated page size wins. Otherwise a part that programs 64 bytes or more at once gets 256, and
  // one that programs single bytes gets 1.
  entry->pageSize = static_cast<int32_t>(t.pageSize ? *t.pageSize : t.writeGranularity64 ? 256 : 1);
  // The page field can state up to 2^15 = 32 KiB, more than the smallest part accepted here, and a
  // page must not be larger than the memory.
  if (entry->pageSize > entry->memorySize) entry->pageSize = entry->memorySize;

  bool ownOpcodes = false;
  // Must run before the instructions, erases and reads are chosen: it sets ownOpcodes, by which
  // all three pick the three-byte or the 4-byte opcodes, and it is the last step that can refuse
  // the part.
  if (!ChooseAddressType(info, entry, &ownOpcodes, why)) return false;
  // After read and program come the opcodes that do not depend on the address width: write
  // disable, write enable, read status and write status.
  const uint8_t instructions[6] = {static_cast<uint8_t>(ownOpcodes ? 0x13 : 0x03),
                                   static_cast<uint8_t>(ownOpcodes ? 0x12 : 0x02),
                                   0x04, 0x06, 0x05, 0x01};
  std::copy(std::begin(instructions), std::end(instructions), entry->instructions);

  ChooseEraseSet(info, ownOpcodes, entry);
  ChooseDualQuad(info, ownOpcodes, entry);
  return true;
}

// Goes through the settings format in memory: the entry is stored as a custom-parts section in an
// empty profile and read back as entry 1. The part thus comes from the same parser that reads
// stored custom parts, and the settings file on disk is not touched.
bool BuildPartFromSfdp(const SfdpInfo& info, const std::string& name, CustomSpiPart* part,
                       std::string* why) {
  CustomSpiEntry entry;
  if (!BuildSfdpCustomEntry(info, name, &entry, why)) return false;
  platform::ProfileFile settings = platform::ProfileFile::FromText("");
  StoreCustomSpiSection({entry}, &settings);
  if (!ParseCustomSpiEntry(settings, 1, part)) {
    *why = platform::Tr("The part built from SFDP could not be read back.");
    return false;
  }
  return true;
}

}  // namespace chipwright
