// SPDX-License-Identifier: MIT
// Reading a simulated flash part's SFDP table with 5Ah through the library's C exports, as a
// host does: the header first, then as much as the headers say, each read one SPI program
// (5Ah, three address bytes, a dummy byte, the data). What comes back must decode to the
// part's facts and agree with the database's entry for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "model/DeviceDatabase.h"
#include "model/Sfdp.h"
#include "tarvik2lib/include/KORTARVIK2.h"
#include "tests/support/HexDump.h"
#include "tests/support/TempFolder.h"
#include "tests/tarvik2lib/support/LibraryTestSupport.h"

namespace {

using namespace chipwright;

std::string SourceDir() {
  const char* source = std::getenv("CHIPWRIGHT_SOURCE_DIR");
  return source ? source : ".";
}

std::string HexOf(const uint8_t* bytes, std::size_t n) {
  std::string text;
  char two[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X ", bytes[i]);
    text += two;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

class SfdpRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("KORTARVIK2_SIMULATE", "KT2-0SFD00", 1);
    tarvik2::test_support::UsePrivateRuntimeFolder();
    s_db = new DeviceDatabase();
    s_db->Load(SourceDir() + "/data/EEPROMData.ini");
  }
  static void TearDownTestSuite() {
    delete s_db;
    s_db = nullptr;
  }

  void Attach(const std::string& config) {
    char reply[512];
    ASSERT_GT(tarvik2_sim_control(("attach " + config).c_str(), reply, sizeof reply), 0);
    ASSERT_STREQ(reply, "ok");
    ASSERT_EQ(tarvik2_set_mode(0, 0), 0);
    ASSERT_EQ(tarvik2_mode_change(0, 0), 0);
    ASSERT_EQ(tarvik2_power_control(0, 0x07), 0);  // supply on, 3.3 V
  }

  // length bytes of SFDP from address 0.
  static std::vector<uint8_t> ReadSfdp(uint32_t length) {
    const uint8_t command[5] = {kSfdpReadOpcode, 0x00, 0x00, 0x00, 0xFF};  // address 0, dummy
    std::vector<uint8_t> in(sizeof command + length, 0xEE);
    TARVIK2_SPI_TRANSFER read{0x20, 8, sizeof command, static_cast<uint32_t>(in.size()), command,
                              in.data()};
    EXPECT_EQ(tarvik2_spi_transmit_master(0, &read), 0);
    return {in.begin() + sizeof command, in.end()};
  }

  // The reader's loop: as much as the bytes so far say, until that no longer grows.
  static std::vector<uint8_t> ReadWholeSfdp() {
    std::vector<uint8_t> bytes;
    for (int round = 0; round < 4; ++round) {
      const uint32_t wanted = SfdpBytesToRead(bytes.data(), bytes.size());
      if (wanted == 0 || wanted <= bytes.size()) break;
      bytes = ReadSfdp(wanted);
    }
    return bytes;
  }

  static SpiPartFacts DatabasePart(const std::string& name) {
    for (int m = 0; m < s_db->ManufacturerCount(kInterfaceSpi); ++m) {
      for (int p = 0; p < s_db->PartCount(kInterfaceSpi, m); ++p) {
        const MemoryDevice* part = s_db->Part(kInterfaceSpi, m, p);
        if (part && part->name == name)
          return {part, s_db->InstructionSet(part->instSetIndex),
                  s_db->EraseSet(part->eraseSetIndex), s_db->DualQuadSet(part->dualQuadSetIndex)};
      }
    }
    ADD_FAILURE() << name << " is not in the database";
    return {};
  }

  static std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  static DeviceDatabase* s_db;
};
DeviceDatabase* SfdpRead::s_db = nullptr;

TEST_F(SfdpRead, A16MiBPartAnswersWithItsFacts) {
  Attach("KT2-0SFD01 chip=W25Q128JV-IQ");
  const std::vector<uint8_t> bytes = ReadWholeSfdp();
  ASSERT_EQ(bytes.size(), 0x70u);
  // Header, the basic table's parameter header, its first two DWORDs, written out by hand:
  // "SFDP" 1.6 with one header; 1.6, 16 DWORDs at 30h; 4 KiB erase 20h, 64-byte writes,
  // 1-1-2, 1-1-4, three address bytes; 128 Mbit.
  EXPECT_EQ(HexOf(bytes.data(), 16), "53 46 44 50 06 01 00 FF 00 06 01 10 30 00 00 FF");
  EXPECT_EQ(HexOf(bytes.data() + 0x30, 8), "E5 20 C1 FF FF FF FF 07");
  // 1-1-4 6Bh and 1-1-2 3Bh with 8 clocks; erase types 4 KiB 20h, 32 KiB 52h, 64 KiB D8h.
  EXPECT_EQ(HexOf(bytes.data() + 0x38, 8), "00 00 08 6B 08 3B 00 00");
  EXPECT_EQ(HexOf(bytes.data() + 0x4C, 8), "0C 20 0F 52 10 D8 00 FF");

  const SfdpInfo info = ParseSfdp(bytes);
  ASSERT_TRUE(info.basic);
  EXPECT_TRUE(info.problems.empty()) << SfdpSummary(info);
  EXPECT_FALSE(info.fourByte);
  EXPECT_EQ(info.basic->densityBytes, 16u * 1024 * 1024);
  EXPECT_EQ(info.basic->pageSize, 256u);
  EXPECT_EQ(info.basic->quadEnable, SfdpQuadEnable::Sr2Bit1);
  EXPECT_EQ(Lines(CompareSfdpWithPart(info, DatabasePart("W25Q128JV-IQ"))), "");
  EXPECT_EQ(SfdpSummary(info),
            "SFDP revision 1.6, 1 parameter header\n"
            "  basic flash parameter table 1.6, 16 DWORDs at 000030h\n"
            "Density: 128 Mbit (16 MiB)\n"
            "Page size: 256 bytes\n"
            "Erase types: 4 KiB 20h, 32 KiB 52h, 64 KiB D8h\n"
            "Addressing: 3 bytes; 4-byte mode: none\n"
            "Quad enable: status register 2 bit 1, set with a two-byte 01h\n"
            "Fast reads: 1-1-2 3Bh (8 dummy clocks), 1-1-4 6Bh (8 dummy clocks)\n");
}

TEST_F(SfdpRead, A32MiBPartHasItsFourByteInstructionTable) {
  Attach("KT2-0SFD02 chip=W25Q256JV-IQ");
  const std::vector<uint8_t> bytes = ReadWholeSfdp();
  ASSERT_EQ(bytes.size(), 0x78u);
  // Two headers; the second names the 4-byte table, 1.6, 2 DWORDs at 70h.
  EXPECT_EQ(HexOf(bytes.data() + 4, 12), "06 01 01 FF 00 06 01 10 30 00 00 FF");
  EXPECT_EQ(HexOf(bytes.data() + 0x10, 8), "84 06 01 02 70 00 00 FF");
  const SfdpInfo info = ParseSfdp(bytes);
  ASSERT_TRUE(info.basic && info.fourByte) << SfdpSummary(info);
  EXPECT_TRUE(info.problems.empty()) << SfdpSummary(info);
  EXPECT_EQ(info.basic->densityBytes, 32u * 1024 * 1024);
  EXPECT_EQ(info.basic->addressBytes, SfdpAddressBytes::ThreeOrFour);
  EXPECT_TRUE(info.fourByte->read13 && info.fourByte->program12 && info.fourByte->read114_6C);
  EXPECT_EQ(info.fourByte->eraseOpcode[0], 0x21);
  EXPECT_EQ(info.fourByte->eraseOpcode[2], 0xDC);
  EXPECT_EQ(Lines(CompareSfdpWithPart(info, DatabasePart("W25Q256JV-IQ"))), "");

  CustomSpiPart part;
  std::string why;
  ASSERT_TRUE(BuildPartFromSfdp(info, "Read back", &part, &why)) << why;
  EXPECT_EQ(part.device.addressType, 5);
  EXPECT_EQ(part.instructions.read, 0x13);
  EXPECT_EQ(part.instructions.write, 0x12);
  EXPECT_EQ(part.eraseSet.serOpcode, 0x21);
  EXPECT_EQ(part.eraseSet.ber2Opcode, 0xDC);
  EXPECT_EQ(part.dualQuadSet.qor, 0x6C);
  EXPECT_EQ(part.dualQuadSet.qpp, 0x34);
}

TEST_F(SfdpRead, APartWithoutATableReadsErased) {
  Attach("KT2-0SFD03 chip=W25Q128JV-IQ:sfdp=none");
  const std::vector<uint8_t> bytes = ReadSfdp(16);
  EXPECT_EQ(HexOf(bytes.data(), bytes.size()),
            "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF");
  EXPECT_FALSE(ParseSfdp(bytes).signature);
  EXPECT_EQ(SfdpBytesToRead(bytes.data(), bytes.size()), 0u);
}

TEST_F(SfdpRead, ATableThatStatesAnotherSizeIsFoundOut) {
  Attach("KT2-0SFD04 chip=W25Q128JV-IQ:sfdp-size=32M");
  const SfdpInfo info = ParseSfdp(ReadWholeSfdp());
  ASSERT_TRUE(info.basic);
  EXPECT_EQ(SfdpDensityBytes(info), 32u * 1024 * 1024);
  EXPECT_EQ(Lines(CompareSfdpWithPart(info, DatabasePart("W25Q128JV-IQ"))),
            "Size: the chip's table says 32 MiB, the database 16 MiB.\n"
            "Addressing: the database uses three address bytes; the chip's table says the part "
            "is above 16 MiB.\n");
}

TEST_F(SfdpRead, AGivenTableIsAnsweredAsItIs) {
  chipwright::test_support::TempFolder folder;
  const std::vector<uint8_t> real = chipwright::test_support::ReadHexDump(
      SourceDir() + "/tests/model/sfdp/macronix_mx66u2g45g.hex");
  ASSERT_EQ(real.size(), 0x120u);
  const std::string file = folder.File("mx66u2g45g.sfdp");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(real.data()),
                                              static_cast<std::streamsize>(real.size()));
  Attach("KT2-0SFD05 chip=spi-flash:size=256M,jedec=C2253C,sfdp=" + file);
  const std::vector<uint8_t> bytes = ReadWholeSfdp();
  EXPECT_EQ(bytes, real);
  // Beyond the table the part reads erased.
  const std::vector<uint8_t> more = ReadSfdp(0x124);
  EXPECT_EQ(HexOf(more.data() + 0x120, 4), "FF FF FF FF");
}

TEST_F(SfdpRead, AMadeUpPartGetsATableOfItsOwnFacts) {
  Attach("KT2-0SFD06 chip=spi-flash:size=2M,jedec=5A4015,qe=sr1,dual=no,erase32k=0");
  const SfdpInfo info = ParseSfdp(ReadWholeSfdp());
  ASSERT_TRUE(info.basic);
  EXPECT_EQ(info.basic->densityBytes, 2u * 1024 * 1024);
  EXPECT_FALSE(info.basic->read112.supported);
  EXPECT_TRUE(info.basic->read114.supported);
  EXPECT_EQ(info.basic->quadEnable, SfdpQuadEnable::Sr1Bit6);
  EXPECT_EQ(info.basic->erases[0].sizeBytes, 4096u);
  EXPECT_EQ(info.basic->erases[1].sizeBytes, 65536u);
  EXPECT_EQ(info.basic->erases[2].sizeBytes, 0u);
}

}  // namespace
