// The programs of SPI Flash parts without a page program (SST25 and the like) against bytes
// written out by hand: reads in long runs, AAI word programming, EWSR before WRSR, and the
// status register written again on a part that forgets it at power-up.
#include <gtest/gtest.h>

#include "control/Tarvik2Packet.h"
#include "control/Tarvik2Programs.h"
#include "model/DeviceDatabase.h"
#include "tests/control/PacketTestSupport.h"

namespace chipwright {
namespace {

using test::Hex;
using test::SegmentPayload;

AdapterSettings Settings() {
  AdapterSettings s;
  s.SPI_Freq = 10000;  // 10 MHz = 0x00989680
  s.SPI_Interval = 0;
  s.SPI_Mode = kSpiSingle;
  s.PowerCtrl = 1;
  s.PowerLevel = 2;  // 3.3 V: voltage code 3
  return s;
}

// An SST25VF-like part: page size 1, as the database holds it.
MemoryDevice BytePart(int32_t size, bool aai, bool ewsr) {
  MemoryDevice d;
  d.name = "byte";
  d.deviceType = kDeviceFlash;
  d.memorySize = size;
  d.pageSize = 1;
  d.addressType = 3;
  d.bitWidth = 8;
  d.aaiWordProgram = aai;
  d.ewsrBeforeWrsr = ewsr;
  return d;
}

SpiInstructionSet Instructions() {
  SpiInstructionSet s;
  s.read = 0x03;
  s.write = 0x02;
  s.wrdi = 0x04;
  s.wren = 0x06;
  s.rdsr = 0x05;
  s.wrsr = 0x01;
  s.chipErase = 0xC7;
  return s;
}

constexpr const char* kSetup =
    "00 01 84 00  00 02 83 07  00 03 85 00 00 00 00 00"
    "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00";

TEST(ByteProgramBytes, ReadOfAPartWithoutPagesRunsInLongCommands) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = BytePart(8192, true, true);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const ProgramMarks marks = BuildSpiReadProgram(packet, in, 8192);

  // Two reads of 4096 (00 00 10 00) bytes, not 8192 of one.
  const auto expected = Hex(std::string(kSetup) +
                            "00 06 52 00 20 08 00 00 00 00 10 00 00 00 00 04 03 00 00 00"
                            "00 07 52 00 20 08 00 00 00 00 10 00 00 00 00 04 03 00 10 00"
                            "00 08 83 06  00 09 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(packet.m_responseSkip, 4u);
  EXPECT_EQ(marks.lastCommand, 7u);
}

TEST(ByteProgramBytes, ReadRunsOfARangeEndAtRunBoundaries) {
  const MemoryDevice part = BytePart(1 << 20, true, true);
  EXPECT_EQ(ReadChunkSize(part), 4096u);
  const ChunkPlan plan = PlanChunks(0x0FFF, 0x1002, ReadChunkSize(part));
  EXPECT_EQ(plan.head, 1u);
  EXPECT_EQ(plan.wholeChunks, 1u);
  EXPECT_EQ(plan.tail, 1u);
  // An SPI EEPROM with short pages and a paged Flash keep a page per read.
  MemoryDevice eeprom = part;
  eeprom.deviceType = kDeviceEeprom;
  eeprom.pageSize = 32;
  EXPECT_EQ(ReadChunkSize(eeprom), 32u);
  MemoryDevice paged = part;
  paged.pageSize = 256;
  EXPECT_EQ(ReadChunkSize(paged), 256u);
}

TEST(ByteProgramBytes, AaiWriteWaitsForThePartAfterEachWord) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = BytePart(1 << 20, true, true);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const std::vector<uint8_t> image = Hex("11 22 33 44 55 66");
  const ProgramMarks marks = BuildSpiWriteProgram(packet, in, image.data(), 6, 0x1000);

  const auto expected = Hex(std::string(kSetup) +
                            // WREN, ADh 00 10 00 with 11 22
                            "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
                            "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 06 AD 00 10 00 11 22 00 00"
                            // status reads back to back (interval 0), at most 8 of 1.6 us at
                            // 10 MHz: 12.8 us, the longest word time and one read more
                            "00 08 5F 00 05 00 00 00 08 00 00 00 00 00 00 00"
                            "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 03 AD 33 44 00"
                            "00 0A 5F 00 05 00 00 00 08 00 00 00 00 00 00 00"
                            "00 0B 52 00 30 08 00 00 00 00 00 00 00 00 00 03 AD 55 66 00"
                            "00 0C 5F 00 05 00 00 00 08 00 00 00 00 00 00 00"
                            // WRDI
                            "00 0D 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
                            // status register 1 read back for the host, WRDI, ending
                            "00 0E 52 00 20 08 00 00 00 00 00 01 00 00 00 01 05 00 00 00"
                            "00 0F 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
                            "00 10 83 06  00 11 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
  EXPECT_EQ(packet.m_responseSkip, 1u);
  EXPECT_EQ(marks.firstCommand, 5u);
  EXPECT_EQ(marks.lastCommand, 0x0Fu);
}

TEST(ByteProgramBytes, WordWaitsCoverTheLongestWordTimeAtTheAskedClock) {
  struct Case {
    int32_t khz;
    uint32_t reads;
  };
  // 16 clocks a read: 10 us are 31.25 reads at 50 MHz, 6.25 at 10 MHz, 0.0625 at 100 kHz.
  const Case cases[] = {{50000, 33}, {10000, 8}, {20000, 14}, {100, 2}, {0, 2}};
  for (const Case& c : cases) {
    AdapterSettings s;
    s.SPI_Freq = c.khz;
    EXPECT_EQ(WordPollLimit(s), c.reads) << c.khz;
  }
}

TEST(ByteProgramBytes, OddEndsOfAnAaiRangeAreByteProgrammed) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = BytePart(1 << 20, true, false);
  const SpiInstructionSet ins = Instructions();
  AdapterSettings s = Settings();
  s.SPI_Interval = 25;
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const std::vector<uint8_t> image = Hex("A1 B2 C3 D4");
  BuildSpiWriteProgram(packet, in, image.data(), 4, 0x0201);

  const auto expected = Hex(
      "00 01 84 00  00 02 83 07  00 03 85 00 00 19 00 00"
      "00 04 50 00 00 98 96 80 01 00 00 00  00 05 92 00 00 64 00 00"
      // 0x201 by 02h
      "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 05 02 00 02 01 A1 00 00 00"
      "00 08 5F 00 05 00 00 00 08 00 00 00 00 00 00 00"
      // 0x202-0x203 by one AAI word
      "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 0A 52 00 30 08 00 00 00 00 00 00 00 00 00 06 AD 00 02 02 B2 C3 00 00"
      "00 0B 5F 00 05 00 00 00 08 00 00 00 00 00 00 00"
      "00 0C 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
      // 0x204 by 02h
      "00 0D 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
      "00 0E 52 00 30 08 00 00 00 00 00 00 00 00 00 05 02 00 02 04 D4 00 00 00"
      "00 0F 5F 00 05 00 00 00 08 00 00 00 00 00 00 00"
      "00 10 52 00 20 08 00 00 00 00 00 01 00 00 00 01 05 00 00 00"
      "00 11 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
      "00 12 83 06  00 13 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
}

TEST(ByteProgramBytes, AaiSequencesBreakEveryTwoHundredFiftySixBytes) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = BytePart(1 << 20, true, true);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  std::vector<uint8_t> image(512, 0x5A);
  BuildSpiWriteProgram(packet, in, image.data(), 512);
  const std::vector<uint8_t> payload = SegmentPayload(packet, 0);
  // The addressed ADh of each sequence: 00 00 00, then 00 01 00.
  const auto first = Hex("00 06 AD 00 00 00 5A 5A");
  const auto second = Hex("00 06 AD 00 01 00 5A 5A");
  auto count = [&](const std::vector<uint8_t>& needle) {
    int n = 0;
    for (auto it = payload.begin();
         (it = std::search(it, payload.end(), needle.begin(), needle.end())) != payload.end(); ++it) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(first), 1);
  EXPECT_EQ(count(second), 1);
  // 256 words, each an ADh and a status read.
  EXPECT_EQ(count(Hex("00 00 00 00 00 00 00 03 AD 5A 5A 00")), 254);
}

TEST(ByteProgramBytes, PartsWithoutAaiKeepByteProgramsWaitedForBackToBack) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = BytePart(1 << 20, false, true);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  const std::vector<uint8_t> image = Hex("7E");
  BuildSpiWriteProgram(packet, in, image.data(), 1, 0x30);

  const auto expected = Hex(std::string(kSetup) +
                            "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
                            "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 05 02 00 00 30 7E 00 00 00"
                            "00 08 5F 00 05 00 00 00 08 00 00 00 00 00 00 00"
                            "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
                            "00 0A 83 06  00 0B 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
}

TEST(ByteProgramBytes, StatusWriteFollowsEwsrWhereThePartWantsIt) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = BytePart(1 << 20, true, true);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  BuildSpiWriteStatusProgram(packet, in, 0x00);

  const auto expected = Hex(std::string(kSetup) +
                            "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 50 00 00 00"
                            "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 02 01 00 00 00"
                            "00 08 5F 00 05 00 00 00 32 00 00 00 01 00 00 00"
                            "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
                            "00 0A 83 06  00 0B 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
}

TEST(ByteProgramBytes, QuadSwitchOfAnEwsrPartFollowsEwsr) {
  CTarvik2Packet packet(0);
  MemoryDevice part = BytePart(1 << 20, false, true);
  part.pageSize = 256;
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  SpiQuadModeSet quad;
  quad.bytes[SpiQuadModeSet::kEnableOffset] = kQuadWrsr2;
  quad.bytes[SpiQuadModeSet::kEnableOffset + 2] = 0x02;
  quad.bytes[SpiQuadModeSet::kDisableOffset] = kQuadWrsr2;
  SpiProgramInputs in{&part, &ins, nullptr, &quad, &s};
  AddQuadSwitch(packet, in, true);

  const auto expected = Hex(
      "00 01 52 00 30 08 00 00 00 00 00 00 00 00 00 01 50 00 00 00"
      "00 02 52 00 30 08 00 00 00 00 00 00 00 00 00 03 01 00 02 00"
      "00 03 5F 00 05 00 00 00 32 00 00 00 01 00 00 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
}

TEST(ByteProgramBytes, ProgramsOfAForgetfulPartWriteTheStatusAgainAfterTheSetUp) {
  CTarvik2Packet packet(0);
  const MemoryDevice part = BytePart(1 << 20, true, true);
  const SpiInstructionSet ins = Instructions();
  const AdapterSettings s = Settings();
  const uint8_t written = 0x00;
  SpiProgramInputs in{&part, &ins, nullptr, nullptr, &s};
  in.restoredStatus = &written;
  BuildSpiChipEraseProgram(packet, in, 0xC7);

  const auto expected = Hex(std::string(kSetup) +
                            "00 06 52 00 30 08 00 00 00 00 00 00 00 00 00 01 50 00 00 00"
                            "00 07 52 00 30 08 00 00 00 00 00 00 00 00 00 02 01 00 00 00"
                            "00 08 5F 00 05 00 00 00 32 00 00 00 01 00 00 00"
                            "00 09 52 00 30 08 00 00 00 00 00 00 00 00 00 01 06 00 00 00"
                            "00 0A 52 00 30 08 00 00 00 00 00 00 00 00 00 01 C7 00 00 00"
                            "00 0B 5F 00 05 00 00 00 40 9C 00 00 0A 00 00 00"
                            "00 0C 52 00 30 08 00 00 00 00 00 00 00 00 00 01 04 00 00 00"
                            "00 0D 83 06  00 0E 87 00");
  EXPECT_EQ(SegmentPayload(packet, 0), expected);
}

TEST(ByteProgramBytes, EndStatusOfAnAaiWriteFailsOnBusyWelOrAai) {
  struct Case {
    uint8_t value;
    bool failure;
  };
  const Case cases[] = {{0x00, false}, {0x1C, false}, {0x80, false}, {0x01, true},
                        {0x02, true},  {0x40, true},  {0x42, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(EndStatusShowsFailure(EndCheck::kAaiStatus, c.value), c.failure) << int(c.value);
  }
  EXPECT_FALSE(EndStatusShowsFailure(EndCheck::kNone, 0xFF));
}

TEST(ByteProgramBytes, TheDatabaseTakesTheWriteMethodFromThePartTables) {
  struct Case {
    const char* name;
    int32_t page;
    bool aai, ewsr, powerUp;
  };
  // SST25VF016B: "AAI word program ADh", "accepts EWSR 50h or WREN 06h", BP bits at
  // power-up; SST25VF040: AAI byte program only, "needs EWSR"; SST25VF064C: paged, "needs
  // EWSR"; ZB25VQ16: paged, accepts either (keeps WREN); W25Q32JV-IQ: none.
  const Case cases[] = {
      {"SST25VF016B", 1, true, true, true},  {"SST25VF032B", 1, true, true, true},
      {"SST25VF040", 1, false, true, true},  {"SST25VF064C", 256, false, true, false},
      {"ZB25VQ16", 256, false, false, false}, {"W25Q32JV-IQ", 256, false, false, false},
      {"SST25WF080", 1, true, true, false},
  };
  for (const Case& c : cases) {
    MemoryDevice d;
    d.name = c.name;
    d.deviceType = kDeviceFlash;
    d.pageSize = c.page;
    d.bitWidth = 8;
    ApplyWriteMethod(&d);
    EXPECT_EQ(d.aaiWordProgram, c.aai) << c.name;
    EXPECT_EQ(d.ewsrBeforeWrsr, c.ewsr) << c.name;
    EXPECT_EQ(d.protectedAtPowerUp, c.powerUp) << c.name;
  }
  // A part of that name that the database gives pages is not programmed by AAI words.
  MemoryDevice paged;
  paged.name = "SST25VF016B";
  paged.deviceType = kDeviceFlash;
  paged.pageSize = 256;
  paged.bitWidth = 8;
  ApplyWriteMethod(&paged);
  EXPECT_FALSE(paged.aaiWordProgram);
  EXPECT_TRUE(paged.ewsrBeforeWrsr);
}

}  // namespace
}  // namespace chipwright
