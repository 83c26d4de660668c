// SPDX-License-Identifier: MIT
// Decoding SFDP tables: real chips' tables (tests/model/sfdp/, sources in its README), tables
// that lie, the summary, the comparison with database parts and the part built from a table.
#include "model/Sfdp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "model/CustomParts.h"
#include "model/DeviceDatabase.h"
#include "platform/ProfileFile.h"
#include "tests/support/HexDump.h"

using namespace chipwright;

namespace {

std::string SourceDir() {
  const char* source = std::getenv("CHIPWRIGHT_SOURCE_DIR");
  return source ? source : ".";
}

std::vector<uint8_t> Fixture(const std::string& name) {
  std::vector<uint8_t> bytes =
      test_support::ReadHexDump(SourceDir() + "/tests/model/sfdp/" + name);
  EXPECT_FALSE(bytes.empty()) << name << " is missing or not a readable dump";
  return bytes;
}

std::string Problems(const SfdpInfo& info) {
  std::string text;
  for (const std::string& problem : info.problems) text += problem + "\n";
  return text;
}

// The facts a test expects of a basic table; a 0 opcode means "not supported".
struct Expected {
  const char* file;
  std::size_t bytes;
  uint8_t major, minor;
  std::size_t headers;
  uint64_t density;
  std::optional<uint32_t> page;
  SfdpAddressBytes addressBytes;
  uint32_t eraseSize[4];
  uint8_t eraseOpcode[4];
  uint8_t op112, dummy112, op122, dummy122, op114, dummy114, op144, dummy144;
  std::optional<SfdpQuadEnable> quadEnable;
  std::optional<uint8_t> enter4Byte;
  bool fourByteTable;
  std::size_t problems;
};

constexpr uint32_t K = 1024, M = 1024 * 1024;

// Each row read from the dump by hand: DWORD 1 (features), 2 (density), 3-4 (reads), 8-9
// (erase types), 11 (page size, bits 7:4), 15 (QER, bits 22:20) and 16 (4-byte entry).
const Expected kRealChips[] = {
    // 00 00 01 09 30 00 00 ff: 9 DWORDs at 30h; e5 20 81 ff; ff ff ff 00 = 16 Mbit.
    {"macronix_mx25l1606e.hex", 0x70, 1, 0, 2, 2 * M, std::nullopt, SfdpAddressBytes::ThreeOnly,
     {4 * K, 64 * K, 0, 0}, {0x20, 0xD8, 0, 0},
     0x3B, 8, 0, 0, 0, 0, 0, 0, std::nullopt, std::nullopt, false, 0},
    // 16 DWORDs at 80h; ff ff ff 07 = 128 Mbit; 19 f7 4d ff: QER 4; e9 30 f8 80.
    {"winbond_w25q128jv.hex", 0xC0, 1, 5, 1, 16 * M, 256, SfdpAddressBytes::ThreeOnly,
     {4 * K, 32 * K, 64 * K, 0}, {0x20, 0x52, 0xD8, 0},
     0x3B, 8, 0xBB, 4, 0x6B, 8, 0xEB, 6, SfdpQuadEnable::Sr2Bit1, 0x80, false, 0},
    // A 4-byte table at C0h that marks nothing (00 00 f0 ff).
    {"xmc_xm25qh128c.hex", 0xE0, 1, 6, 3, 16 * M, 256, SfdpAddressBytes::ThreeOnly,
     {4 * K, 32 * K, 64 * K, 0}, {0x20, 0x52, 0xD8, 0},
     0x3B, 8, 0xBB, 4, 0x6B, 8, 0xEB, 6, SfdpQuadEnable::Sr2Bit1, 0x80, true, 0},
    // ff ff ff 0f = 256 Mbit, yet e5 20 f9 ff says three address bytes only; 08 3b 80 bb:
    // 1-2-2 with four mode clocks; 4a 42 2c ff: QER 2; f0 30 fa a9: B7h, bank, own opcodes.
    {"issi_is25wp256.hex", 0x8C, 1, 6, 2, 32 * M, 256, SfdpAddressBytes::ThreeOnly,
     {4 * K, 32 * K, 64 * K, 0}, {0x20, 0x52, 0xD8, 0},
     0x3B, 8, 0xBB, 4, 0x6B, 8, 0xEB, 6, SfdpQuadEnable::Sr1Bit6, 0xA9, false, 1},
    // ff ff ff 7f = 2 Gbit; e5 20 fb ff: 3 or 4 bytes; 08 3b 04 bb; f0 50 f9 85: B7h, EAR.
    {"macronix_mx66u2g45g.hex", 0x120, 1, 6, 3, 256 * M, 256, SfdpAddressBytes::ThreeOrFour,
     {4 * K, 32 * K, 64 * K, 0}, {0x20, 0x52, 0xD8, 0},
     0x3B, 8, 0xBB, 4, 0x6B, 8, 0xEB, 6, SfdpQuadEnable::Sr1Bit6, 0x85, true, 0},
    // ff ff ff 3f = 1 Gbit; 29 06 74 00: QER holds the reserved 7; 08 50 00 01: B7h.
    {"gigadevice_gd55b01gf.hex", 0xC8, 1, 6, 3, 128 * M, 256, SfdpAddressBytes::ThreeOrFour,
     {4 * K, 32 * K, 64 * K, 0}, {0x20, 0x52, 0xD8, 0},
     0x3B, 8, 0xBB, 4, 0x6B, 8, 0xEB, 6, SfdpQuadEnable::Reserved, 0x01, true, 1},
    // A first-revision table: e5 20 fb ff (3 or 4 bytes); ff ff ff 0f = 256 Mbit; 29 eb 27 6b:
    // 1-4-4 with 9 wait states and one mode clock, the ten dummy clocks Micron's command table
    // gives for EBh; 0c 20 10 d8 00 00 00 00: 4 KiB 20h, 64 KiB D8h, no third or fourth type.
    {"micron_n25q256a.hex", 0x54, 1, 0, 1, 32 * M, std::nullopt, SfdpAddressBytes::ThreeOrFour,
     {4 * K, 64 * K, 0, 0}, {0x20, 0xD8, 0, 0},
     0x3B, 8, 0xBB, 8, 0x6B, 8, 0xEB, 10, std::nullopt, std::nullopt, false, 0},
    // Its one basic table at 80h, not 30h; e5 20 f3 ff: 3 or 4 bytes; 08 3b 42 bb: BBh with
    // two wait and two mode clocks (Winbond's M7-0 byte); 0c 20 0f 52 10 d8.
    {"winbond_w25q256.hex", 0xA4, 1, 0, 1, 32 * M, std::nullopt, SfdpAddressBytes::ThreeOrFour,
     {4 * K, 32 * K, 64 * K, 0}, {0x20, 0x52, 0xD8, 0},
     0x3B, 8, 0xBB, 4, 0x6B, 8, 0xEB, 6, std::nullopt, std::nullopt, false, 0},
    // Three headers: the basic table, Macronix's at 110h, the 4-byte table at C0h; ff ff ff 3f
    // = 1 Gbit; 85 df: 256-byte page; 4a 9e 29 ff: QER 2; f0 50 f9 85: B7h, EAR.
    {"macronix_mx66l1g45g.hex", 0x120, 1, 6, 3, 128 * M, 256, SfdpAddressBytes::ThreeOrFour,
     {4 * K, 32 * K, 64 * K, 0}, {0x20, 0x52, 0xD8, 0},
     0x3B, 8, 0xBB, 4, 0x6B, 8, 0xEB, 6, SfdpQuadEnable::Sr1Bit6, 0x85, true, 0},
};

void ExpectRead(const char* file, const char* name, const SfdpFastRead& mode, uint8_t opcode,
                uint8_t dummy) {
  EXPECT_EQ(mode.supported, opcode != 0) << file << " " << name;
  if (!opcode) return;
  EXPECT_EQ(mode.opcode, opcode) << file << " " << name;
  EXPECT_EQ(mode.DummyClocks(), dummy) << file << " " << name;
}

TEST(Sfdp, RealChipsTablesDecodeToTheirFacts) {
  for (const Expected& e : kRealChips) {
    const std::vector<uint8_t> bytes = Fixture(e.file);
    ASSERT_EQ(bytes.size(), e.bytes) << e.file;
    const SfdpInfo info = ParseSfdp(bytes);
    ASSERT_TRUE(info.signature) << e.file;
    EXPECT_EQ(info.major, e.major) << e.file;
    EXPECT_EQ(info.minor, e.minor) << e.file;
    EXPECT_EQ(info.headers.size(), e.headers) << e.file;
    EXPECT_EQ(info.problems.size(), e.problems) << e.file << "\n" << Problems(info);
    ASSERT_TRUE(info.basic) << e.file << "\n" << Problems(info);
    const SfdpBasicTable& t = *info.basic;
    EXPECT_EQ(t.densityBytes, e.density) << e.file;
    EXPECT_EQ(t.pageSize, e.page) << e.file;
    EXPECT_EQ(t.addressBytes, e.addressBytes) << e.file;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(t.erases[i].sizeBytes, e.eraseSize[i]) << e.file << " erase type " << i + 1;
      if (e.eraseSize[i]) {
        EXPECT_EQ(t.erases[i].opcode, e.eraseOpcode[i]) << e.file << " " << i + 1;
      }
    }
    ExpectRead(e.file, "1-1-2", t.read112, e.op112, e.dummy112);
    ExpectRead(e.file, "1-2-2", t.read122, e.op122, e.dummy122);
    ExpectRead(e.file, "1-1-4", t.read114, e.op114, e.dummy114);
    ExpectRead(e.file, "1-4-4", t.read144, e.op144, e.dummy144);
    EXPECT_EQ(t.quadEnable, e.quadEnable) << e.file;
    EXPECT_EQ(t.enter4Byte, e.enter4Byte) << e.file;
    EXPECT_EQ(info.fourByte.has_value(), e.fourByteTable) << e.file;
    EXPECT_EQ(SfdpBytesToRead(bytes.data(), bytes.size()), e.bytes) << e.file;
  }
}

TEST(Sfdp, FourByteInstructionTablesSayWhatThePartHas) {
  // MX66U2G45G at C0h: 7f 8f ff ff, 21 5c dc ff.
  SfdpInfo mx = ParseSfdp(Fixture("macronix_mx66u2g45g.hex"));
  ASSERT_TRUE(mx.fourByte);
  const SfdpFourByteTable& f = *mx.fourByte;
  EXPECT_TRUE(f.read13 && f.fastRead0C && f.read112_3C && f.read122_BC && f.read114_6C &&
              f.read144_EC && f.program12);
  EXPECT_FALSE(f.program114_34);
  EXPECT_TRUE(f.program144_3E);
  EXPECT_TRUE(f.eraseSupported[0] && f.eraseSupported[1] && f.eraseSupported[2]);
  EXPECT_FALSE(f.eraseSupported[3]);
  EXPECT_EQ(f.eraseOpcode[0], 0x21);
  EXPECT_EQ(f.eraseOpcode[1], 0x5C);
  EXPECT_EQ(f.eraseOpcode[2], 0xDC);
  // GD55B01GF: ff 0e ff ff — 34h yes, 3Eh no.
  SfdpInfo gd = ParseSfdp(Fixture("gigadevice_gd55b01gf.hex"));
  ASSERT_TRUE(gd.fourByte);
  EXPECT_TRUE(gd.fourByte->program114_34);
  EXPECT_FALSE(gd.fourByte->program144_3E);
  // XM25QH128C: 00 00 f0 ff — nothing.
  SfdpInfo xmc = ParseSfdp(Fixture("xmc_xm25qh128c.hex"));
  ASSERT_TRUE(xmc.fourByte);
  EXPECT_FALSE(xmc.fourByte->read13 || xmc.fourByte->program12 || xmc.fourByte->eraseSupported[0]);
  // MX66L1G45G: 7f ef ff ff, 21 5c dc ff — the opcodes its datasheet lists as READ4B 13h,
  // FAST_READ4B 0Ch, 4READ4B ECh, PP4B 12h, 4PP4B 3Eh, SE4B 21h, BE32K4B 5Ch, BE4B DCh.
  SfdpInfo l1g = ParseSfdp(Fixture("macronix_mx66l1g45g.hex"));
  ASSERT_TRUE(l1g.fourByte);
  const SfdpFourByteTable& g = *l1g.fourByte;
  EXPECT_TRUE(g.read13 && g.fastRead0C && g.read144_EC && g.program12 && g.program144_3E);
  EXPECT_FALSE(g.program114_34);
  EXPECT_FALSE(g.eraseSupported[3]);
  EXPECT_EQ(g.eraseOpcode[0], 0x21);
  EXPECT_EQ(g.eraseOpcode[1], 0x5C);
  EXPECT_EQ(g.eraseOpcode[2], 0xDC);
}

TEST(Sfdp, TheHeadersAreListedWithTheirIdsAndPlaces) {
  SfdpInfo issi = ParseSfdp(Fixture("issi_is25wp256.hex"));
  ASSERT_EQ(issi.headers.size(), 2u);
  EXPECT_EQ(issi.headers[0].id, kSfdpBasicTableId);
  EXPECT_EQ(issi.headers[0].pointer, 0x30u);
  EXPECT_EQ(issi.headers[0].lengthDwords, 16u);
  // 9d 05 01 03 80 00 00 02: the maker's table, id MSB 02h.
  EXPECT_EQ(issi.headers[1].id, 0x029D);
  EXPECT_EQ(issi.headers[1].major, 1);
  EXPECT_EQ(issi.headers[1].minor, 5);
  EXPECT_EQ(issi.headers[1].lengthDwords, 3u);
  EXPECT_EQ(issi.headers[1].pointer, 0x80u);
  EXPECT_EQ(Problems(issi), "The table says three address bytes only, for a part of 32 MiB.\n");
}

TEST(Sfdp, TheSummaryNamesEveryFact) {
  EXPECT_EQ(SfdpSummary(ParseSfdp(Fixture("winbond_w25q128jv.hex"))),
            "SFDP revision 1.5, 1 parameter header\n"
            "  basic flash parameter table 1.5, 16 DWORDs at 000080h\n"
            "Density: 128 Mbit (16 MiB)\n"
            "Page size: 256 bytes\n"
            "Erase types: 4 KiB 20h, 32 KiB 52h, 64 KiB D8h\n"
            "Addressing: 3 bytes; 4-byte mode: none\n"
            "Quad enable: status register 2 bit 1, set with a two-byte 01h\n"
            "Fast reads: 1-1-2 3Bh (8 dummy clocks), 1-2-2 BBh (4 dummy clocks, 2 of them mode "
            "bits), 1-1-4 6Bh (8 dummy clocks), 1-4-4 EBh (6 dummy clocks, 2 of them mode bits)\n");
  const std::string mx = SfdpSummary(ParseSfdp(Fixture("macronix_mx66u2g45g.hex")));
  EXPECT_NE(mx.find("Density: 2 Gbit (256 MiB)\n"), std::string::npos) << mx;
  EXPECT_NE(mx.find("Addressing: 3 or 4 bytes; 4-byte mode: B7h; extended address register "
                    "C5h/C8h\n"),
            std::string::npos)
      << mx;
  EXPECT_NE(mx.find("4-byte instructions: read 13h, fast read 0Ch, 1-1-2 3Ch, 1-2-2 BCh, 1-1-4 "
                    "6Ch, 1-4-4 ECh, program 12h, 1-4-4 program 3Eh, erase 4 KiB 21h, erase 32 "
                    "KiB 5Ch, erase 64 KiB DCh\n"),
            std::string::npos)
      << mx;
  EXPECT_NE(mx.find("Quad enable: status register 1 bit 6, set with a one-byte 01h\n"),
            std::string::npos);
  const std::string old = SfdpSummary(ParseSfdp(Fixture("macronix_mx25l1606e.hex")));
  EXPECT_NE(old.find("Page size: not stated (programs 64 bytes or more)\n"), std::string::npos);
  EXPECT_NE(old.find("Quad enable: not stated\n"), std::string::npos);
  EXPECT_NE(old.find("  vendor table C2h 1.0, 4 DWORDs at 000060h\n"), std::string::npos) << old;
  const std::string gd = SfdpSummary(ParseSfdp(Fixture("gigadevice_gd55b01gf.hex")));
  EXPECT_NE(gd.find("Problem: The quad-enable field holds the reserved value 7.\n"),
            std::string::npos)
      << gd;
  const uint8_t noSfdp[16] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(SfdpSummary(ParseSfdp(noSfdp, sizeof noSfdp)),
            "No SFDP: the chip does not answer 5Ah with the \"SFDP\" signature.\n");
}

// ---- tables that lie ----------------------------------------------------------------------

// A minimal table typed in byte by byte: header, one parameter header for a 9-DWORD basic
// table at 10h, the table (4 KiB 20h, 1 Mbit, 1-1-2 3Bh).
std::vector<uint8_t> SmallTable() {
  return {
      0x53, 0x46, 0x44, 0x50, 0x00, 0x01, 0x00, 0xFF,  // "SFDP" 1.0, one header
      0x00, 0x00, 0x01, 0x09, 0x10, 0x00, 0x00, 0xFF,  // basic 1.0, 9 DWORDs at 10h
      0xE5, 0x20, 0x81, 0xFF,                          // 4 KiB 20h, 1-1-2
      0xFF, 0xFF, 0x0F, 0x00,                          // 1 Mbit
      0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x3B, 0xFF, 0xFF,  // quad reads none; 1-1-2 3Bh 8
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // DWORDs 5, 6
      0xFF, 0xFF, 0xFF, 0xFF, 0x0C, 0x20, 0x10, 0xD8,  // DWORD 7; erase 4 KiB 20h, 64 KiB D8h
      0x00, 0xFF, 0x00, 0xFF,                          // erase types 3, 4 none
  };
}

TEST(Sfdp, ASmallTableTypedInDecodes) {
  const std::vector<uint8_t> bytes = SmallTable();
  const SfdpInfo info = ParseSfdp(bytes);
  ASSERT_TRUE(info.basic) << Problems(info);
  EXPECT_TRUE(info.problems.empty()) << Problems(info);
  EXPECT_EQ(info.basic->densityBytes, 128u * 1024);
  EXPECT_EQ(info.basic->erases[1].sizeBytes, 65536u);
  EXPECT_EQ(info.basic->read112.opcode, 0x3B);
}

struct Lie {
  const char* what;
  std::size_t offset;  // byte to change (or size to cut to, for a cut)
  uint8_t value;
  bool cut;
  bool basicLeft;      // a basic table still decodes
  const char* problem;
};

TEST(Sfdp, TablesThatLieAreReportedAndNeverReadPast) {
  const Lie lies[] = {
      {"pointer past the end", 0x0D, 0x40, false, false,
       "The basic flash parameter table at 004010h lies past the end of the 52 bytes read."},
      {"pointer into the headers", 0x0C, 0x08, false, false,
       "The basic flash parameter table at 000008h lies inside the parameter headers."},
      {"length of zero", 0x0B, 0x00, false, false,
       "The basic flash parameter table has a length of zero."},
      {"length past the end", 0x0B, 0x20, false, true,
       "The basic flash parameter table at 000010h claims 32 DWORDs; only 9 lie in the bytes read."},
      {"too short a table", 0x0B, 0x04, false, false,
       "The basic flash parameter table has 4 DWORDs; it needs at least 9."},
      {"misaligned pointer", 0x0C, 0x11, false, false,
       "The basic flash parameter table at 000011h is not on a DWORD boundary."},
      {"more headers than bytes", 0x06, 0xFF, false, false,
       "The header claims 256 parameter headers; only 5 lie in the bytes read."},
      {"cut inside the table", 40, 0, true, false,
       "The basic flash parameter table at 000010h claims 9 DWORDs; only 6 lie in the bytes read."},
      {"cut inside the header", 6, 0, true, false, "The SFDP header is cut short after 6 bytes."},
      {"density not in bytes", 0x14, 0xFE, false, true,
       "The density of 1048575 bits is no whole number of bytes."},
      {"density exponent too large", 0x17, 0x80, false, true,
       "The density 2^1048575 bits cannot be right."},
  };
  for (const Lie& lie : lies) {
    std::vector<uint8_t> bytes = SmallTable();
    if (lie.cut) bytes.resize(lie.offset);
    else bytes[lie.offset] = lie.value;
    // A copy of exactly the bytes at hand on the heap, so that a read past them is caught
    // by the address sanitizer where the build has it.
    std::vector<uint8_t> exact(bytes);
    const SfdpInfo info = ParseSfdp(exact.data(), exact.size());
    EXPECT_TRUE(info.signature || lie.offset < 4) << lie.what;
    EXPECT_EQ(info.basic.has_value(), lie.basicLeft) << lie.what << "\n" << Problems(info);
    bool named = false;
    for (const std::string& problem : info.problems) named = named || problem == lie.problem;
    EXPECT_TRUE(named) << lie.what << ": expected \"" << lie.problem << "\", got\n"
                       << Problems(info);
  }
}

TEST(Sfdp, AMebibyteOfInputIsCutToTheLimit) {
  std::vector<uint8_t> bytes = SmallTable();
  bytes.resize(1024 * 1024, 0xFF);
  // The basic table's header points at 0F0000h, beyond the limit but inside the bytes.
  bytes[0x0C] = 0x00;
  bytes[0x0D] = 0x00;
  bytes[0x0E] = 0x0F;
  const SfdpInfo info = ParseSfdp(bytes);
  EXPECT_FALSE(info.basic);
  EXPECT_EQ(Problems(info),
            "The SFDP data is 1048576 bytes; only the first 65536 are read.\n"
            "The basic flash parameter table at 0F0000h lies past the end of the 65536 bytes "
            "read.\n");
  EXPECT_EQ(SfdpBytesToRead(bytes.data(), bytes.size()), 16u);
}

TEST(Sfdp, NoSignatureIsNoSfdp) {
  std::vector<uint8_t> bytes = SmallTable();
  bytes[3] = 0x51;
  const SfdpInfo info = ParseSfdp(bytes);
  EXPECT_FALSE(info.signature);
  EXPECT_FALSE(info.basic);
  EXPECT_TRUE(info.problems.empty());
  EXPECT_EQ(SfdpBytesToRead(bytes.data(), bytes.size()), 0u);
  EXPECT_FALSE(ParseSfdp(nullptr, 100).signature);
}

TEST(Sfdp, TheReaderIsToldHowMuchToRead) {
  const std::vector<uint8_t> bytes = Fixture("macronix_mx66u2g45g.hex");
  EXPECT_EQ(SfdpBytesToRead(bytes.data(), 0), 8u);
  EXPECT_EQ(SfdpBytesToRead(bytes.data(), 8), 8u + 3 * 8);     // three parameter headers
  EXPECT_EQ(SfdpBytesToRead(bytes.data(), 32), 0x120u);        // the vendor table ends last
}

// A table above 2 Gbit writes its density as a power of two: 80000021h = 2^33 bits = 1 GiB.
TEST(Sfdp, DensitiesAbove2GbitUseThePowerOfTwoForm) {
  std::vector<uint8_t> bytes = SmallTable();
  const uint8_t density[4] = {0x21, 0x00, 0x00, 0x80};
  std::copy(density, density + 4, bytes.begin() + 0x14);
  const SfdpInfo info = ParseSfdp(bytes);
  ASSERT_TRUE(info.basic);
  EXPECT_EQ(info.basic->densityBytes, 1024ull * 1024 * 1024);
}

// ---- the database against the chips --------------------------------------------------------

struct DatabasePart {
  SpiPartFacts facts;
  std::string manufacturer;
};

class SfdpAgainstDatabase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_db = new DeviceDatabase();
    s_db->Load(SourceDir() + "/data/EEPROMData.ini");
  }
  static void TearDownTestSuite() {
    delete s_db;
    s_db = nullptr;
  }
  static SpiPartFacts Find(const std::string& name) {
    for (int m = 0; m < s_db->ManufacturerCount(kInterfaceSpi); ++m) {
      for (int p = 0; p < s_db->PartCount(kInterfaceSpi, m); ++p) {
        const MemoryDevice* part = s_db->Part(kInterfaceSpi, m, p);
        if (!part || part->name != name) continue;
        return {part, s_db->InstructionSet(part->instSetIndex), s_db->EraseSet(part->eraseSetIndex),
                s_db->DualQuadSet(part->dualQuadSetIndex)};
      }
    }
    ADD_FAILURE() << name << " is not in the database";
    return {};
  }
  static DeviceDatabase* s_db;
};
DeviceDatabase* SfdpAgainstDatabase::s_db = nullptr;

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST_F(SfdpAgainstDatabase, TheRealChipsAgreeWithTheirDatabaseParts) {
  const std::pair<const char*, const char*> pairs[] = {
      {"macronix_mx25l1606e.hex", "MX25L1606E"}, {"winbond_w25q128jv.hex", "W25Q128JV-IQ"},
      {"xmc_xm25qh128c.hex", "XM25QH128C"},      {"issi_is25wp256.hex", "IS25WP256"},
      {"macronix_mx66u2g45g.hex", "MX66U2G45G"}, {"micron_n25q256a.hex", "N25Q256A13E"},
      {"winbond_w25q256.hex", "W25Q256FV"},      {"macronix_mx66l1g45g.hex", "MX66L1G45G"},
  };
  for (auto [file, name] : pairs) {
    const SpiPartFacts part = Find(name);
    ASSERT_TRUE(part.device) << name;
    EXPECT_EQ(Lines(CompareSfdpWithPart(ParseSfdp(Fixture(file)), part)), "") << name;
  }
}

TEST_F(SfdpAgainstDatabase, EveryDisagreementIsListed) {
  // The W25Q128JV's table against a part that is wrong in every compared point.
  SpiPartFacts part = Find("W25Q128JV-IQ");
  ASSERT_TRUE(part.device);
  MemoryDevice device = *part.device;
  device.memorySize = 32 * 1024 * 1024;
  device.pageSize = 512;
  device.addressType = 6;
  SpiEraseSet erase = *part.eraseSet;
  erase.ber1Opcode = 0xD8;
  erase.ber2SizeKb = 128;
  SpiDualQuadSet quad = *part.dualQuadSet;
  quad.qor = 0xEB;
  quad.dorDummy = 4;
  const std::vector<std::string> found = CompareSfdpWithPart(
      ParseSfdp(Fixture("winbond_w25q128jv.hex")), {&device, part.instructions, &erase, &quad});
  EXPECT_EQ(Lines(found),
            "Size: the chip's table says 16 MiB, the database 32 MiB.\n"
            "Page size: the chip's table says 256 bytes, the database 512 bytes.\n"
            "Erase: 32 KiB is 52h in the chip's table, D8h in the database.\n"
            "Erase: the database erases 128 KiB with D8h; the chip's table has no erase of that "
            "size.\n"
            "Addressing: the database uses four address bytes; the chip's table says three only.\n"
            "Dual read: 8 dummy clocks in the chip's table, 4 in the database.\n"
            "Quad read: 6Bh in the chip's table, EBh in the database.\n");
}

TEST_F(SfdpAgainstDatabase, APartWithoutTheFourByteInstructionsIsNamed) {
  // MX66U2G45G's table lists 13h/12h; a 3-byte-only table against a type-5 part does not.
  SpiPartFacts part = Find("MX66U2G45G");
  ASSERT_TRUE(part.device);
  SfdpInfo info = ParseSfdp(Fixture("macronix_mx66u2g45g.hex"));
  ASSERT_TRUE(info.fourByte);
  info.fourByte->read13 = false;
  info.fourByte->read114_6C = false;
  info.fourByte->eraseOpcode[2] = 0xD8;
  EXPECT_EQ(Lines(CompareSfdpWithPart(info, part)),
            "Erase: 4-byte 64 KiB is D8h in the chip's table, DCh in the database.\n"
            "Addressing: the database uses the 4-byte instructions; the chip's table names none.\n"
            "Read: the database reads with 13h; the chip's table does not list it.\n"
            "Quad read: the database uses 6Ch; the chip's 4-byte instruction table does not "
            "list it.\n");
}

// ---- a part from the table ------------------------------------------------------------------

TEST(SfdpPart, A16MiBChipBecomesAThreeBytePartWithItsSets) {
  CustomSpiPart part;
  std::string why;
  ASSERT_TRUE(BuildPartFromSfdp(ParseSfdp(Fixture("winbond_w25q128jv.hex")), "FromTable", &part,
                                &why))
      << why;
  EXPECT_EQ(part.device.name, "FromTable");
  EXPECT_EQ(part.device.deviceType, kDeviceFlash);
  EXPECT_EQ(part.device.memorySize, 16 * 1024 * 1024);
  EXPECT_EQ(part.device.pageSize, 256);
  EXPECT_EQ(part.device.addressType, 3);
  EXPECT_EQ(part.instructions.read, 0x03);
  EXPECT_EQ(part.instructions.write, 0x02);
  EXPECT_EQ(part.device.eraseSetIndex, 1);
  EXPECT_EQ(part.eraseSet.serSizeKb, 4);
  EXPECT_EQ(part.eraseSet.serOpcode, 0x20);
  EXPECT_EQ(part.eraseSet.ber1SizeKb, 32);
  EXPECT_EQ(part.eraseSet.ber1Opcode, 0x52);
  EXPECT_EQ(part.eraseSet.ber2SizeKb, 64);
  EXPECT_EQ(part.eraseSet.ber2Opcode, 0xD8);
  EXPECT_EQ(part.eraseSet.cerOpcode, 0xC7);
  EXPECT_EQ(part.device.dualQuadSetIndex, 1);
  EXPECT_EQ(part.dualQuadSet.dor, 0x3B);
  EXPECT_EQ(part.dualQuadSet.dorDummy, 8);
  EXPECT_EQ(part.dualQuadSet.qor, 0x6B);
  EXPECT_EQ(part.dualQuadSet.qorDummy, 8);
  EXPECT_EQ(part.dualQuadSet.qpp, 0);
  // QER 4: two-byte status write, on 00h 02h, off 00h 00h.
  const uint8_t on[3] = {kQuadWrsr2, 0x00, 0x02}, off[3] = {kQuadWrsr2, 0x00, 0x00};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(part.quadModeSet.bytes[SpiQuadModeSet::kEnableOffset + i], on[i]) << i;
    EXPECT_EQ(part.quadModeSet.bytes[SpiQuadModeSet::kDisableOffset + i], off[i]) << i;
  }
}

TEST(SfdpPart, A256MiBChipWithAFourByteTableUsesItsOpcodes) {
  CustomSpiPart part;
  std::string why;
  ASSERT_TRUE(BuildPartFromSfdp(ParseSfdp(Fixture("macronix_mx66u2g45g.hex")), "Big", &part, &why))
      << why;
  EXPECT_EQ(part.device.memorySize, 256 * 1024 * 1024);
  EXPECT_EQ(part.device.addressType, 5);
  EXPECT_EQ(part.instructions.read, 0x13);
  EXPECT_EQ(part.instructions.write, 0x12);
  EXPECT_EQ(part.eraseSet.serOpcode, 0x21);
  EXPECT_EQ(part.eraseSet.ber1Opcode, 0x5C);
  EXPECT_EQ(part.eraseSet.ber2Opcode, 0xDC);
  EXPECT_EQ(part.dualQuadSet.dor, 0x3C);
  EXPECT_EQ(part.dualQuadSet.qor, 0x6C);
  EXPECT_EQ(part.dualQuadSet.qpp, 0);  // 34h is not in its table
  EXPECT_EQ(part.quadModeSet.Method(true), kQuadWrsr1);
  EXPECT_EQ(part.quadModeSet.Data1(true), 0x40);
  EXPECT_EQ(part.quadModeSet.Method(false), kQuadWrsr1);
  EXPECT_EQ(part.quadModeSet.Data1(false), 0x00);
}

TEST(SfdpPart, WithoutAFourByteTableThe4ByteModeIsUsed) {
  CustomSpiPart part;
  std::string why;
  // IS25WP256: B7h, no extended address register named: type 6.
  ASSERT_TRUE(BuildPartFromSfdp(ParseSfdp(Fixture("issi_is25wp256.hex")), "Issi", &part, &why))
      << why;
  EXPECT_EQ(part.device.addressType, 6);
  EXPECT_EQ(part.instructions.read, 0x03);
  EXPECT_EQ(part.eraseSet.serOpcode, 0x20);
  // A table that names B7h and the extended address register: type 7.
  SfdpInfo info = ParseSfdp(Fixture("macronix_mx66u2g45g.hex"));
  info.fourByte.reset();
  ASSERT_TRUE(BuildPartFromSfdp(info, "Ear", &part, &why)) << why;
  EXPECT_EQ(part.device.addressType, 7);
  // GD55B01GF: quad enable reserved, so dual only, with a quad-mode set that switches nothing.
  ASSERT_TRUE(BuildPartFromSfdp(ParseSfdp(Fixture("gigadevice_gd55b01gf.hex")), "Gd", &part, &why));
  EXPECT_EQ(part.device.addressType, 5);
  EXPECT_EQ(part.dualQuadSet.dor, 0x3C);
  EXPECT_EQ(part.dualQuadSet.qor, 0);
  EXPECT_EQ(part.device.quadModeIndex, 1);
  EXPECT_EQ(part.quadModeSet.Method(true), kQuadNone);
}

TEST(SfdpPart, TablesThatDescribeNoDrivablePartAreRefused) {
  CustomSpiPart part;
  std::string why;
  SfdpInfo info = ParseSfdp(Fixture("issi_is25wp256.hex"));
  info.basic->enter4Byte = 0x00;
  EXPECT_FALSE(BuildPartFromSfdp(info, "X", &part, &why));
  EXPECT_EQ(why, "The chip's SFDP says the part is 32 MiB but names no way the program can reach "
                 "above 16 MiB (4-byte instructions 13h/12h or B7h).");
  info = ParseSfdp(Fixture("winbond_w25q128jv.hex"));
  info.basic->densityBytes = 512ull * 1024 * 1024;
  EXPECT_FALSE(BuildPartFromSfdp(info, "X", &part, &why));
  EXPECT_EQ(why, "The chip's SFDP gives a size of 512 MiB, which the program cannot drive (a "
                 "power of two from 1 KiB to 256 MiB).");
  EXPECT_FALSE(BuildPartFromSfdp(ParseSfdp(Fixture("winbond_w25q128jv.hex")), "two\nlines",
                                 &part, &why));
  const uint8_t none[8] = {};
  EXPECT_FALSE(BuildPartFromSfdp(ParseSfdp(none, sizeof none), "X", &part, &why));
  EXPECT_EQ(why, "The chip has no SFDP table to build a part from.");
}

// The entry saved under its name reads back as the same part: a later run drives what this
// one built.
TEST(SfdpPart, TheSavedEntryReadsBackAsTheSamePart) {
  CustomSpiEntry entry;
  std::string why;
  const SfdpInfo info = ParseSfdp(Fixture("macronix_mx66u2g45g.hex"));
  ASSERT_TRUE(BuildSfdpCustomEntry(info, "Saved", &entry, &why)) << why;
  platform::ProfileFile settings = platform::ProfileFile::FromText("[SPICustomDevice]\n");
  StoreCustomSpiSection({entry}, &settings);
  // Four address bytes: the entry is kept in the continuation of the list.
  EXPECT_FALSE(settings.Find(kSpiCustomSection, "Device001_Name"));
  EXPECT_EQ(settings.GetString(kSpiCustomContinuedSection, "Device001_Inst", ""),
            "13h, 12h, 04h, 06h, 05h, 01h,");
  EXPECT_EQ(settings.GetString(kSpiCustomContinuedSection, "Device001_InstErase", ""),
            "21h, 5ch, dch, c7h, 4, 32, 64");
  EXPECT_EQ(settings.GetString(kSpiCustomContinuedSection, "Device001_Quad", ""),
            "3ch, 00h, 6ch, 00h, 08h, 00h, 08h, 00h");
  EXPECT_EQ(settings.GetString(kSpiCustomContinuedSection, "Device001_QuadEnable", ""), "01h, 40h");
  EXPECT_EQ(settings.GetString(kSpiCustomContinuedSection, "Device001_AddressType", ""), "5");
  EXPECT_EQ(settings.GetString(kSpiCustomContinuedSection, "Device001_MemorySize", ""), "268435456");
  CustomSpiPart read, built;
  ASSERT_TRUE(ParseCustomSpiEntry(settings, 1, &read));
  ASSERT_TRUE(BuildPartFromSfdp(info, "Saved", &built, &why));
  EXPECT_EQ(read.device.memorySize, built.device.memorySize);
  EXPECT_EQ(read.device.addressType, built.device.addressType);
  EXPECT_EQ(read.eraseSet.ber2Opcode, built.eraseSet.ber2Opcode);
  EXPECT_EQ(read.dualQuadSet.qor, built.dualQuadSet.qor);
}

}  // namespace
