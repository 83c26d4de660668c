// SPDX-License-Identifier: MIT
// The ten operations end to end: CTarvik2Control binds libKORTARVIK2.so by name as the
// program does, and the library drives simulated adapters with models of real parts of the
// shipped device database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "control/ControlOperation.h"
#include "control/Tarvik2Executor.h"
#include "control/Tarvik2Binding.h"
#include "control/Tarvik2Packet.h"
#include "control/Tarvik2Programs.h"
#include "tests/control/WiredControl.h"

namespace chipwright {
namespace {

using test::AttachAdapter;
using test::FindPart;
using test::RandomBytes;
using test::ReadChip;
using test::SimFault;
using test::SimStats;
using test::WiredControl;
using test::WiredSettings;

class EndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Read by the library when it is loaded, at the first call of the first test.
    setenv("KORTARVIK2_SIMULATE", "KT2-CTL01 chip=none", 0);
    test::UsePrivateRuntimeFolder();
  }
  static long ResetRequests() { return SimStats()["control-0x01"]; }
};

// Write, read back, verify (equal, then a changed first and last byte), as on any part.
void WriteReadVerify(WiredControl& w, bool i2c) {
  const int write = i2c ? kOpWriteI2c : kOpWriteSpi;
  const int read = i2c ? kOpReadI2c : kOpReadSpi;
  const int verify = i2c ? kOpVerifyI2c : kOpVerifySpi;
  const std::vector<uint8_t> original = RandomBytes(w.image().size(), 11);
  w.image() = original;
  ASSERT_EQ(w.Run(write), RC_SUCCESS);
  ASSERT_EQ(ReadChip(), original);

  std::fill(w.image().begin(), w.image().end(), 0);
  ASSERT_EQ(w.Run(read), RC_SUCCESS);
  ASSERT_EQ(w.image(), original);
  EXPECT_EQ(w.control().m_progress.load(), w.control().m_progressMax);

  ASSERT_EQ(w.Run(verify), RC_SUCCESS);
  EXPECT_EQ(w.control().m_mismatchAddress, -1);
  EXPECT_EQ(w.image(), original);

  w.image().front() ^= 0x5A;
  ASSERT_EQ(w.Run(verify), RC_SUCCESS);
  EXPECT_EQ(w.control().m_mismatchAddress, 0);
  EXPECT_EQ(w.control().m_mismatchData, original.front());

  w.image() = original;
  w.image().back() ^= 0x01;
  ASSERT_EQ(w.Run(verify), RC_SUCCESS);
  EXPECT_EQ(w.control().m_mismatchAddress, static_cast<int32_t>(original.size() - 1));
  EXPECT_EQ(w.control().m_mismatchData, original.back());
}

// ---- I2C EEPROMs, one per address type ----

class I2cParts : public EndToEnd, public testing::WithParamInterface<const char*> {};

TEST_P(I2cParts, WriteReadVerifyFill) {
  const test::PartRecords part = FindPart(GetParam());
  ASSERT_EQ(part.spi, false);
  AttachAdapter(std::string("chip=") + GetParam());
  WiredControl w(part, WiredSettings());
  WriteReadVerify(w, true);

  ASSERT_EQ(w.Run(kOpFillI2c), RC_SUCCESS);
  EXPECT_EQ(ReadChip(), std::vector<uint8_t>(part.device.memorySize, 0xFF));
  EXPECT_EQ(w.image(), std::vector<uint8_t>(part.device.memorySize, 0xFF));
  EXPECT_EQ(ResetRequests(), 0);
}

// Address types 1 to 7 in order.
INSTANTIATE_TEST_SUITE_P(AddressTypes, I2cParts,
                         testing::Values("24LC02B", "24LC256", "M24M01", "24LC1025", "24LC16B",
                                         "AT24C08C", "AT24C04C"));

TEST_F(EndToEnd, I2cHsModeRoundTrip) {
  const test::PartRecords part = FindPart("24LC16B");
  AttachAdapter("chip=24LC16B");
  AdapterSettings s = WiredSettings();
  s.I2C_Mode = kI2cHighSpeed;
  s.I2C_Freq = 1000;
  WiredControl w(part, s);
  WriteReadVerify(w, true);
}

// ---- SPI EEPROMs, one per address type ----

class SpiEepromParts : public EndToEnd, public testing::WithParamInterface<const char*> {};

TEST_P(SpiEepromParts, WriteReadVerifyFill) {
  const test::PartRecords part = FindPart(GetParam());
  ASSERT_EQ(part.spi, true);
  AttachAdapter(std::string("chip=") + GetParam());
  WiredControl w(part, WiredSettings());
  WriteReadVerify(w, false);
  ASSERT_EQ(w.Run(kOpFillSpi), RC_SUCCESS);
  EXPECT_EQ(ReadChip(), std::vector<uint8_t>(part.device.memorySize, 0xFF));
  EXPECT_EQ(ResetRequests(), 0);
}

INSTANTIATE_TEST_SUITE_P(AddressTypes, SpiEepromParts,
                         testing::Values("25AA010A", "25LC640A", "25LC1024", "25LC040A"));

// ---- SPI Flash in the three bus modes ----

struct FlashCase {
  const char* part;
  SpiMode mode;
};

class FlashModes : public EndToEnd, public testing::WithParamInterface<FlashCase> {};

TEST_P(FlashModes, WriteReadVerifyAndErase) {
  const test::PartRecords part = FindPart(GetParam().part);
  AttachAdapter(std::string("chip=") + GetParam().part);
  WiredControl w(part, WiredSettings(GetParam().mode));
  WriteReadVerify(w, false);
  const std::vector<uint8_t> written = ReadChip();

  // Sector erase of three 4 KB units; every other unit keeps its data.
  w.part().eraseSet.selectedOpcode = part.eraseSet.serOpcode;
  w.part().eraseSet.selectedUnitBytes = part.eraseSet.serSizeKb * 1024;
  const uint32_t unit = 4096;
  const uint32_t last = static_cast<uint32_t>(part.device.memorySize) - unit;
  w.sectors() = {unit, 3 * unit, last};
  ASSERT_EQ(w.Run(kOpSectorEraseSpi), RC_SUCCESS);
  std::vector<uint8_t> expected = written;
  for (uint32_t start : w.sectors()) {
    std::fill(expected.begin() + start, expected.begin() + start + unit, 0xFF);
  }
  EXPECT_EQ(ReadChip(), expected);

  ASSERT_EQ(w.Run(kOpChipEraseSpi), RC_SUCCESS);
  EXPECT_EQ(ReadChip(), std::vector<uint8_t>(part.device.memorySize, 0xFF));
  EXPECT_EQ(ResetRequests(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    BusModes, FlashModes,
    testing::Values(FlashCase{"W25Q16JV-IQ", kSpiSingle}, FlashCase{"W25Q16JV-IQ", kSpiDual},
                    FlashCase{"W25Q16JV-IQ", kSpiQuad}, FlashCase{"IS25LP080D", kSpiQuad}),
    [](const testing::TestParamInfo<FlashCase>& info) {
      std::string name = std::string(info.param.part) + "_" +
                         (info.param.mode == kSpiSingle ? "Single"
                          : info.param.mode == kSpiDual ? "Dual" : "Quad");
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// A part whose size is not a whole number of pages: the short last page is read and
// written like the others, and nothing beyond the part's size is touched.
class ShortLastPage : public EndToEnd, public testing::WithParamInterface<const char*> {};

TEST_P(ShortLastPage, IsReadAndWritten) {
  test::PartRecords part = FindPart(GetParam());
  const int32_t chipSize = part.device.memorySize;
  part.device.memorySize = chipSize - 6;  // the last page keeps pageSize - 6 bytes
  AttachAdapter(std::string("chip=") + GetParam());
  const std::vector<uint8_t> before = RandomBytes(chipSize, 21);
  test::LoadChip(before);
  WiredControl w(part, WiredSettings());
  const bool i2c = !part.spi;

  ASSERT_EQ(w.Run(i2c ? kOpReadI2c : kOpReadSpi), RC_SUCCESS);
  EXPECT_TRUE(std::equal(w.image().begin(), w.image().end(), before.begin()));

  const std::vector<uint8_t> image = RandomBytes(w.image().size(), 22);
  w.image() = image;
  ASSERT_EQ(w.Run(i2c ? kOpWriteI2c : kOpWriteSpi), RC_SUCCESS);
  std::vector<uint8_t> expected = image;
  expected.insert(expected.end(), before.end() - 6, before.end());
  EXPECT_TRUE(ReadChip() == expected);
}

INSTANTIATE_TEST_SUITE_P(I2cAndSpiEeprom, ShortLastPage, testing::Values("24LC256", "25LC640A"));

TEST_F(EndToEnd, SixteenMebibyteReadRunsTwoSegments) {
  const test::PartRecords part = FindPart("W25Q128JV-IQ");
  AttachAdapter("chip=W25Q128JV-IQ");
  const std::vector<uint8_t> contents = RandomBytes(part.device.memorySize, 5);
  test::LoadChip(contents);
  WiredControl w(part, WiredSettings());
  ASSERT_EQ(w.Run(kOpReadSpi), RC_SUCCESS);
  EXPECT_TRUE(w.image() == contents);
  // 65536 reads: more than one segment of 60000 commands.
  const auto stats = SimStats();
  EXPECT_EQ(stats.at("programs-started"), 2);
  // Every response block the adapter made was read, the last ones by the drain.
  EXPECT_EQ(stats.at("blocks-in"), stats.at("responses-made"));
}

TEST_F(EndToEnd, ProgramLargerThanTheCodeBufferStreams) {
  const test::PartRecords part = FindPart("W25Q16JV-IQ");
  AttachAdapter("chip=W25Q16JV-IQ code-blocks=4");
  WiredControl w(part, WiredSettings());
  w.image() = RandomBytes(w.image().size(), 3);
  ASSERT_EQ(w.Run(kOpWriteSpi), RC_SUCCESS);
  EXPECT_TRUE(ReadChip() == w.image());
  // About 2.5 MB of commands went through a buffer of four blocks.
  EXPECT_GT(SimStats()["blocks-out"], 100);
  EXPECT_EQ(SimStats()["programs-started"], 1);
}

TEST_F(EndToEnd, ProgressRisesMonotonicallyToItsMaximum) {
  const test::PartRecords part = FindPart("W25Q16JV-IQ");
  AttachAdapter("chip=W25Q16JV-IQ timing=realistic");
  WiredControl w(part, WiredSettings());  // about 0.9 s of bus time at 20 MHz
  std::vector<int32_t> samples;
  ASSERT_EQ(w.Run(kOpReadSpi, &samples), RC_SUCCESS);
  ASSERT_FALSE(samples.empty());
  EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end()));
  EXPECT_EQ(samples.back(), part.device.memorySize - 1);
  const auto between = std::count_if(samples.begin(), samples.end(), [&](int32_t v) {
    return v > 0 && v < part.device.memorySize - 1;
  });
  EXPECT_GT(between, 0) << "the progress only jumped at the end";
}

TEST_F(EndToEnd, SingleModeIgnoresMissingDualQuadSets) {
  test::PartRecords part = FindPart("W25Q16JV-IQ");
  part.device.dualQuadSetIndex = 0;
  part.device.quadModeIndex = 0;
  AttachAdapter("chip=W25Q16JV-IQ");
  WiredControl w(part, WiredSettings(kSpiSingle));
  w.control().m_dualQuadSet = nullptr;
  w.control().m_quadEnableSet = nullptr;
  w.image() = RandomBytes(w.image().size(), 9);
  EXPECT_EQ(w.Run(kOpWriteSpi), RC_SUCCESS);
  EXPECT_EQ(w.Run(kOpVerifySpi), RC_SUCCESS);
  EXPECT_EQ(w.control().m_mismatchAddress, -1);
}

TEST_F(EndToEnd, GetSerialGivesTheLastFiveCharacters) {
  AttachAdapter("chip=W25Q16JV-IQ");
  const test::PartRecords part = FindPart("W25Q16JV-IQ");
  WiredControl w(part, WiredSettings());
  char buffer[64];
  std::fill(std::begin(buffer), std::end(buffer), 'x');
  ASSERT_EQ(w.control().GetSerial(sizeof buffer, buffer), 0);
  EXPECT_STREQ(buffer, "CTL01");
}

// ---- Failures ----

struct FaultCase {
  const char* name;
  const char* part;
  const char* options;  // attach options besides the chip
  int operation;
  ResultCode code;
  // An unplugged adapter cannot see the reset request the frame sends.
  long resetsSeen = 1;
  // An unplug is seen by whichever transfer is under way at that moment: the reopen of the
  // next transfer (-21), or a pending control request, bulk write, bulk read or report wait
  // (-600 … -603). Any of these is right; success or another code is not.
  bool anyLinkLoss = false;
};

bool IsLinkLoss(ResultCode code) {
  return code == RC_DEVICE_NOT_CONNECTED || code == RC_LINK_ERROR ||
         code == RC_LINK_ERROR_601 || code == RC_LINK_ERROR_602 ||
         code == RC_LINK_RECEIVE_TIMEOUT;
}

class Faults : public EndToEnd, public testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, MapToTheirCodeAndResetTheProgramOnce) {
  const FaultCase& c = GetParam();
  const test::PartRecords part = FindPart(c.part);
  AttachAdapter(std::string("chip=") + c.part + " " + c.options);
  WiredControl w(part, WiredSettings());
  const std::vector<uint8_t> before = RandomBytes(w.image().size(), 2);
  w.image() = before;
  const ResultCode result = w.Run(c.operation);
  if (c.anyLinkLoss) {
    EXPECT_TRUE(IsLinkLoss(result)) << "result " << result;
  } else {
    EXPECT_EQ(result, c.code);
  }
  EXPECT_EQ(w.control().m_busy.load(), 0);
  EXPECT_EQ(ResetRequests(), c.resetsSeen);
  if (c.operation == kOpReadSpi || c.operation == kOpReadI2c) {
    // A failed read leaves the image as it was.
    EXPECT_TRUE(w.image() == before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Simulated, Faults,
    testing::Values(
        FaultCase{"NoAcknowledge", "24LC256", "fault=nack-from:0x1000", kOpReadI2c,
                  RC_I2C_NO_ACK},
        FaultCase{"NoAcknowledgeOnWrite", "24LC256", "fault=nack-from:0x40", kOpWriteI2c,
                  RC_I2C_NO_ACK},
        FaultCase{"I2cNoSupply", "24LC256", "fault=no-supply", kOpReadI2c, RC_I2C_NO_POWER},
        FaultCase{"SpiNoSupply", "W25Q16JV-IQ", "fault=no-supply", kOpReadSpi, RC_SPI_NO_POWER},
        FaultCase{"StuckBusy", "25LC640A", "fault=stuck-busy", kOpWriteSpi,
                  RC_SPI_COMM_TIMEOUT},
        FaultCase{"LostResponseBlock", "W25Q16JV-IQ", "fault=lose-block:3", kOpReadSpi,
                  RC_LINK_ERROR},
        FaultCase{"StaleResponseBlock", "W25Q16JV-IQ", "fault=stale-block:3", kOpReadSpi,
                  RC_LINK_ERROR},
        FaultCase{"BlockWithoutMark", "W25Q16JV-IQ", "fault=bad-mark:2", kOpReadSpi,
                  RC_LINK_ERROR},
        FaultCase{"UnknownOpcodeInBlock", "W25Q16JV-IQ", "fault=bad-opcode:1", kOpReadSpi,
                  RC_LINK_ERROR},
        // Block 2 begins with the rest of a read of block 1: the fault hits the first
        // response that starts in it, never those data.
        FaultCase{"UnknownOpcodeAfterAContinuation", "W25Q16JV-IQ", "fault=bad-opcode:2",
                  kOpReadSpi, RC_LINK_ERROR},
        FaultCase{"ErrorWordBufferOverflow", "W25Q16JV-IQ", "fault=error-word:0x0001",
                  kOpReadSpi, RC_LINK_BUFFER_OVERFLOW},
        FaultCase{"ErrorWordReceiveTimeout", "W25Q16JV-IQ", "fault=error-word:0x0100",
                  kOpReadSpi, RC_USB_RECEIVE_TIMEOUT},
        FaultCase{"ErrorWordWithoutKnownBits", "W25Q16JV-IQ", "fault=error-word:0x0200",
                  kOpReadSpi, RC_UNDEFINED},
        FaultCase{"UnplugInMidProgram", "W25Q16JV-IQ", "fault=unplug-after-commands:2000",
                  kOpReadSpi, RC_DEVICE_NOT_CONNECTED, 0, true}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, DualOrQuadWithoutTheirSetsSendNoProgram) {
  struct Case {
    SpiMode mode;
    bool dualQuadSet, quadModeSet;
    ResultCode code;
  };
  const Case cases[] = {{kSpiDual, false, true, RC_SPI_NO_DUALQUAD_INST},
                        {kSpiQuad, false, false, RC_SPI_NO_DUALQUAD_INST},
                        {kSpiDual, true, false, RC_SPI_NO_QUAD_ENABLE},
                        {kSpiQuad, true, false, RC_SPI_NO_QUAD_ENABLE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " sets " << c.dualQuadSet
                                    << c.quadModeSet);
    test::PartRecords part = FindPart("W25Q16JV-IQ");
    if (!c.dualQuadSet) part.device.dualQuadSetIndex = 0;
    if (!c.quadModeSet) part.device.quadModeIndex = 0;
    AttachAdapter("chip=W25Q16JV-IQ");
    for (int op : {kOpWriteSpi, kOpReadSpi, kOpChipEraseSpi}) {
      WiredControl w(part, WiredSettings(c.mode));
      EXPECT_EQ(w.Run(op), c.code);
    }
    const auto stats = SimStats();
    EXPECT_EQ(stats.count("control-0x03"), 0u);
    EXPECT_EQ(stats.at("blocks-out"), 0);
    EXPECT_EQ(stats.at("control-0x01"), 3);
  }
}

TEST_F(EndToEnd, I2cNeverChecksTheDualQuadSets) {
  const test::PartRecords part = FindPart("24LC02B");
  AttachAdapter("chip=24LC02B");
  WiredControl w(part, WiredSettings(kSpiQuad));
  EXPECT_EQ(w.Run(kOpReadI2c), RC_SUCCESS);
}

TEST_F(EndToEnd, RunAgainRunsTheWholePacketOnceMore) {
  const test::PartRecords part = FindPart("W25Q16JV-IQ");
  AttachAdapter("chip=W25Q16JV-IQ fault=end-bits:0x40");
  const std::vector<uint8_t> contents = RandomBytes(part.device.memorySize, 8);
  test::LoadChip(contents);
  WiredControl w(part, WiredSettings());
  ASSERT_EQ(w.Run(kOpReadSpi), RC_SUCCESS);
  // The responses of the first run are not collected a second time.
  EXPECT_TRUE(w.image() == contents);
  EXPECT_EQ(SimStats()["programs-started"], 2);
}

// An adapter that asks for every program again: run again as often as the settings allow,
// then a link error.
TEST_F(EndToEnd, RunAgainWithoutEndIsALinkErrorAfterTheLimit) {
  const test::PartRecords part = FindPart("W25Q16JV-IQ");
  for (const int limit : {0, 3}) {
    SCOPED_TRACE(limit);
    AttachAdapter("chip=W25Q16JV-IQ fault=run-again");
    AdapterSettings s = WiredSettings();
    s.RunAgainLimit = limit;
    WiredControl w(part, s);
    EXPECT_EQ(w.Run(kOpReadSpi), RC_LINK_ERROR);
    EXPECT_EQ(SimStats()["programs-started"], 1 + limit);
    EXPECT_EQ(ResetRequests(), 1);
  }
}

// An adapter that keeps announcing response data: the host takes no more blocks than the
// program can produce, then resets the program and reports a link error.
TEST_F(EndToEnd, EndlessResponseDataIsALinkErrorWithinTheProgramsBound) {
  struct Case {
    const char* part;
    int operation;
  };
  for (const Case& c : {Case{"W25Q16JV-IQ", kOpReadSpi}, Case{"24LC256", kOpReadI2c},
                        Case{"25LC640A", kOpWriteSpi}}) {
    SCOPED_TRACE(c.part);
    const test::PartRecords part = FindPart(c.part);
    AttachAdapter(std::string("chip=") + c.part + " fault=flood-responses");
    WiredControl w(part, WiredSettings());
    EXPECT_EQ(w.Run(c.operation), RC_LINK_ERROR);
    EXPECT_EQ(ResetRequests(), 1);
    // The whole read is 2 MiB (16 KiB blocks); the host stopped near it, not far beyond.
    const long blocks = SimStats()["blocks-in"];
    EXPECT_LE(blocks * 16384, 2 * part.device.memorySize + 64 * 16384) << blocks;
  }
}

// A failed response ends the run when its block arrives, not at the program's end: on an
// adapter that holds one response block at a time, most of a Flash write whose chip never
// becomes ready is never run (with real timing each of its pages would wait for the chip).
// The code is the one the collection gives at the end.
TEST_F(EndToEnd, FailedResponseStopsTheRunWhenItArrives) {
  const test::PartRecords part = FindPart("W25Q16JV-IQ");
  AttachAdapter("chip=W25Q16JV-IQ response-blocks=1 fault=stuck-busy");
  WiredControl w(part, WiredSettings());
  w.image() = RandomBytes(w.image().size(), 12);
  EXPECT_EQ(w.Run(kOpWriteSpi), RC_SPI_COMM_TIMEOUT);
  EXPECT_EQ(ResetRequests(), 1);
  const AdapterSettings s = WiredSettings();
  SpiProgramInputs in{&part.device, &part.instructions, nullptr, nullptr, &s};
  CTarvik2Packet whole(0);
  BuildSpiWriteProgram(whole, in, w.image().data(), static_cast<uint32_t>(w.image().size()));
  long programCommands = 0;
  for (std::size_t i = 0; i < whole.SegmentCount(); ++i) {
    programCommands += static_cast<long>(whole.SegmentAt(i).opcodes.size());
  }
  EXPECT_LT(SimStats()["commands"], programCommands / 4) << programCommands;
}

TEST_F(EndToEnd, ErrorWordMarkedNotValidIsIgnored) {
  const test::PartRecords part = FindPart("25LC640A");
  AttachAdapter("chip=25LC640A fault=error-word:0x0001 fault=end-bits:0x20");
  WiredControl w(part, WiredSettings());
  w.image() = RandomBytes(w.image().size(), 4);
  EXPECT_EQ(w.Run(kOpWriteSpi), RC_SUCCESS);
  EXPECT_TRUE(ReadChip() == w.image());
}

TEST_F(EndToEnd, FailedRunStopsBeforeTheLaterSegments) {
  const test::PartRecords part = FindPart("W25Q128JV-IQ");
  AttachAdapter("chip=W25Q128JV-IQ fault=error-word:0x0002");
  WiredControl w(part, WiredSettings());
  EXPECT_EQ(w.Run(kOpReadSpi), RC_USB_HEADER_INVALID);
  EXPECT_EQ(SimStats()["programs-started"], 1);
}

// The executor alone, with a short wait for the interrupt reports: a report that does not
// come in time fails the run with the time-out code.
TEST_F(EndToEnd, InterruptReportTimeOut) {
  AttachAdapter("chip=W25Q16JV-IQ fault=hold-report:1:3000");
  const test::PartRecords part = FindPart("W25Q16JV-IQ");
  const AdapterSettings s = WiredSettings();
  CTarvik2Packet packet(0);
  SpiProgramInputs in{&part.device, &part.instructions, nullptr, nullptr, &s};
  BuildSpiReadProgram(packet, in, 4096);
  packet.m_timeoutMs = 300;
  packet.SelectSegment(0);
  CTarvik2Executor executor(Tarvik2Binding::Default(), packet);
  EXPECT_EQ(executor.Run(), kRunFailed);
  EXPECT_EQ(packet.m_error, RC_LINK_RECEIVE_TIMEOUT);
  Tarvik2Binding::Default().ResetCode(0, 100);
}

}  // namespace
}  // namespace chipwright
