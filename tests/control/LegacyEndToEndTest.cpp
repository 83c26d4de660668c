// SPDX-License-Identifier: MIT
// The operations of CTarvikControl end to end on the simulated legacy adapter: the
// control calls tarvikapi's exports (the library's real code, in this process), which drive
// the firmware model with models of real parts of the shipped device database. What reached
// the adapter is read back from the model.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "control/ControlOperation.h"
#include "control/TarvikControl.h"
#include "model/ProgramState.h"
#include "model/Settings.h"
#include "platform/ProfileFile.h"
#include "sim/chips/ChipModels.h"
#include "sim/tarvik/LegacySimTransport.h"
#include "tarviklib/include/tarvikapi.h"
#include "tests/control/WiredControl.h"
#include "tests/support/RecordingUserInterface.h"

namespace chipwright {
namespace {

using test::FindPart;
using test::PartRecords;
using test::RandomBytes;

constexpr const char* kReadNoAnswer = "読み出しエラー:\n\nEEPROM からの応答がありません。";
constexpr const char* kWriteNoAnswer = "書き込みエラー:\n\nEEPROM からの応答がありません。";
constexpr const char* kChipEraseNoAnswer = "書き込みエラー:\n\nSPIデバイス からの応答がありません。";
constexpr const char* kSectorEraseNoAnswer = "消去エラー:\n\nSPIデバイス からの応答がありません。";

AdapterSettings LegacySettings() {
  AdapterSettings s;
  s.SPI_Freq = 12000;
  s.SPI_Interval = 0;
  s.I2C_Freq = 400;
  s.I2C_Interval = 0;
  s.PowerCtrl = 1;
  s.PowerLevel = 2;
  return s;
}

// A control wired to a part and to a simulated legacy adapter with that part's chip.
class Legacy : public testing::Test {
 public:
  void Wire(const std::string& partName, const std::string& chipConfig,
            const AdapterSettings& settings = LegacySettings()) {
    part = FindPart(partName);
    Wire(part, chipConfig, settings);
  }
  void Wire(const PartRecords& records, const std::string& chipConfig,
            const AdapterSettings& settings = LegacySettings()) {
    part = records;
    // Each test has adapters of its own: the serial number carries the test's name.
    const std::string serial =
        std::string("LCT-") + testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string config = serial.substr(0, 12) + " " + chipConfig;
    ::setenv("TARVIKAPI_SIMULATE", config.c_str(), 1);
    std::string error;
    auto adapters = sim::AcquireLegacyAdapters(config, &error);
    ASSERT_FALSE(adapters.empty()) << error;
    adapter = adapters.front();
    this->settings = settings;
    image.assign(static_cast<std::size_t>(part.device.memorySize), 0xFF);
    control.m_ui = &ui;
    control.m_settings = &this->settings;
    if (part.spi) {
      control.m_spiDevice = &part.device;
      control.m_spiInstructions = &part.instructions;
      control.m_eraseSet = &part.eraseSet;
      control.m_dualQuadSet = &part.dualQuad;
      control.m_quadEnableSet = &part.quadMode;
    } else {
      control.m_i2cDevice = &part.device;
    }
    control.m_sectorList = &sectors;
  }
  ResultCode Run(int operation, std::vector<int32_t>* samples = nullptr) {
    adapter->ResetStats();
    control.BeginOperation(part.spi ? 0 : 1);
    control.m_data = image.data();
    control.m_length = static_cast<int32_t>(image.size());
    std::atomic<bool> done{false};
    std::thread worker([&] {
      returned = RunControlOperation(control, operation);
      done = true;
    });
    while (!done) {
      if (samples) samples->push_back(control.m_progress.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    if (samples) samples->push_back(control.m_progress.load());
    EXPECT_EQ(control.m_handle, 0) << "every routine closes the adapter";
    if (adapter->Present()) {
      EXPECT_FALSE(adapter->SupplyOn()) << "every routine switches the supply off";
    }
    return control.m_result;
  }
  std::vector<uint8_t> Chip() {
    std::vector<uint8_t> out;
    EXPECT_TRUE(adapter->ReadChip(0, static_cast<uint32_t>(part.device.memorySize), &out));
    return out;
  }
  // The send phases of the last operation that began with opcode, with their data.
  std::vector<std::vector<uint8_t>> SendsStartingWith(uint8_t opcode) {
    std::vector<std::vector<uint8_t>> out;
    bool continuing = false;
    for (const auto& c : adapter->RecentCommands()) {
      if (c.cdb[0] != 0xF1) continue;
      if (!continuing && !c.dataOut.empty() && c.dataOut[0] == opcode) out.push_back(c.dataOut);
      continuing = (c.cdb[2] & 0x10) != 0;
    }
    return out;
  }
  // The first bytes of the send phases of the last operation that begin a command, in order,
  // without the status polls.
  std::vector<uint8_t> CommandOpcodes() {
    std::vector<uint8_t> out;
    bool continuing = false;
    for (const auto& c : adapter->RecentCommands()) {
      if (c.cdb[0] != 0xF1) continue;
      if (!continuing && !c.dataOut.empty() && c.dataOut[0] != part.instructions.rdsr) out.push_back(c.dataOut[0]);
      continuing = (c.cdb[2] & 0x10) != 0;
    }
    return out;
  }
  // The SPI Flash is in 3-byte mode with the lowest bank selected, as a system that boots
  // from it expects.
  void ExpectThreeByteMode() {
    const auto* flash = dynamic_cast<const sim::SpiFlash*>(adapter->GetChip());
    ASSERT_NE(flash, nullptr);
    EXPECT_FALSE(flash->FourByteAddressing()) << "left in 4-byte mode";
    EXPECT_EQ(flash->ExtendedAddress(), 0) << "extended address register left at another bank";
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& m : ui.messages) texts.push_back(m.text);
    return texts;
  }

  void TearDown() override { ::unsetenv("TARVIKAPI_SIMULATE"); }

  PartRecords part;
  AdapterSettings settings;
  std::vector<uint8_t> image;
  std::vector<uint32_t> sectors;
  test_support::RecordingUserInterface ui;
  CTarvikControl control;
  std::shared_ptr<sim::LegacyAdapter> adapter;
  int returned = -1;
};

void WriteReadVerify(Legacy& t, bool i2c) {
  const std::vector<uint8_t> original = RandomBytes(t.image.size(), 5);
  t.image = original;
  ASSERT_EQ(t.Run(i2c ? kOpWriteI2c : kOpWriteSpi), RC_SUCCESS);
  EXPECT_EQ(t.returned, 1);
  ASSERT_EQ(t.Chip(), original);
  std::fill(t.image.begin(), t.image.end(), 0);
  ASSERT_EQ(t.Run(i2c ? kOpReadI2c : kOpReadSpi), RC_SUCCESS);
  ASSERT_EQ(t.image, original);
  ASSERT_EQ(t.Run(i2c ? kOpVerifyI2c : kOpVerifySpi), RC_SUCCESS);
  EXPECT_EQ(t.returned, 1);
  EXPECT_EQ(t.control.m_mismatchAddress, -1);
  // A difference in the last byte.
  t.image.back() ^= 0x01;
  ASSERT_EQ(t.Run(i2c ? kOpVerifyI2c : kOpVerifySpi), RC_SUCCESS);
  EXPECT_EQ(t.returned, 0);
  EXPECT_EQ(t.control.m_mismatchAddress, static_cast<int32_t>(t.image.size() - 1));
  EXPECT_EQ(t.control.m_mismatchData, original.back());
  EXPECT_TRUE(t.ui.messages.empty());
}

TEST_F(Legacy, SpiFlashWrittenReadVerifiedAndErased) {
  Wire("W25X10", "chip=W25X10");
  WriteReadVerify(*this, false);
  ASSERT_EQ(Run(kOpChipEraseSpi), RC_SUCCESS);
  EXPECT_EQ(returned, 1);
  EXPECT_EQ(Chip(), std::vector<uint8_t>(image.size(), 0xFF));
  // The chip erase opcode of the part's erase set, after a write enable.
  EXPECT_EQ(SendsStartingWith(0xC7).size(), 1u);
}

TEST_F(Legacy, SpiEepromWrittenReadVerifiedAndFilled) {
  Wire("25LC640A", "chip=25LC640A");
  WriteReadVerify(*this, false);
  ASSERT_EQ(Run(kOpFillSpi), RC_SUCCESS);
  EXPECT_EQ(Chip(), std::vector<uint8_t>(image.size(), 0xFF));
}

TEST_F(Legacy, I2cEepromWrittenReadVerifiedAndFilled) {
  Wire("24LC16B", "chip=24LC16B");
  WriteReadVerify(*this, true);
  image.assign(image.size(), 0x12);
  ASSERT_EQ(Run(kOpFillI2c), RC_SUCCESS);
  EXPECT_EQ(Chip(), std::vector<uint8_t>(image.size(), 0xFF));
  EXPECT_EQ(image, std::vector<uint8_t>(image.size(), 0xFF));
}

TEST_F(Legacy, I2cWriteWaitsForTheWriteCycleByRetrying) {
  Wire("24LC02B", "chip=24LC02B");
  image = RandomBytes(image.size(), 9);
  ASSERT_EQ(Run(kOpWriteI2c), RC_SUCCESS);
  // 32 pages of 8 bytes: the pages after the first find the part busy at least once.
  EXPECT_GT(adapter->Stats().commands[0xEC], 32u);
  EXPECT_GT(adapter->Stats().checkConditions, 0u);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(Chip(), image);
}

TEST_F(Legacy, SectorEraseProgressSteps) {
  Wire("W25X10", "chip=W25X10");
  ASSERT_TRUE(adapter->WriteChip(0, std::vector<uint8_t>(3 * 4096 + 1, 0x00)));
  part.eraseSet.selectedOpcode = 0x20;
  part.eraseSet.selectedUnitBytes = 4096;
  sectors = {0, 4096, 8192};
  std::vector<int32_t> samples;
  ASSERT_EQ(Run(kOpSectorEraseSpi, &samples), RC_SUCCESS);
  EXPECT_EQ(returned, 1);
  const int32_t max = control.m_progressMax;
  std::vector<int32_t> steps;
  for (int32_t s : samples) {
    if (steps.empty() || steps.back() != s) steps.push_back(s);
  }
  const std::vector<int32_t> expected = {0, max / 3, 2 * (max / 3), max};
  for (int32_t s : steps) {
    EXPECT_NE(std::find(expected.begin(), expected.end(), s), expected.end()) << s;
  }
  EXPECT_EQ(steps.back(), max);
  const auto chip = Chip();
  EXPECT_EQ(std::vector<uint8_t>(chip.begin(), chip.begin() + 3 * 4096),
            std::vector<uint8_t>(3 * 4096, 0xFF));
  EXPECT_EQ(chip[3 * 4096], 0x00) << "the unit after the list stays";
  const auto erases = SendsStartingWith(0x20);
  ASSERT_EQ(erases.size(), 3u);
  EXPECT_EQ(erases[1], (std::vector<uint8_t>{0x20, 0x00, 0x10, 0x00}));
}

TEST_F(Legacy, ChunksOfTheClock) {
  // A part with 16384-byte pages: 8192-byte chunks below 100 kHz, whole pages at 1000 kHz;
  // a 32768-byte page at 1000 kHz is cut to 16384.
  struct Case {
    int32_t pageSize;
    int32_t clockKhz;
    uint32_t chunk;
  } cases[] = {{16384, 50, 8192}, {16384, 1000, 16384}, {32768, 1000, 16384}};
  for (const Case& c : cases) {
    PartRecords records = FindPart("W25X10");
    records.device.pageSize = c.pageSize;
    AdapterSettings s = LegacySettings();
    s.SPI_Freq = c.clockKhz;
    Wire(records, "chip=W25X10", s);
    const std::vector<uint8_t> contents = RandomBytes(image.size(), 3);
    ASSERT_TRUE(adapter->WriteChip(0, contents));
    ASSERT_EQ(Run(kOpReadSpi), RC_SUCCESS);
    EXPECT_EQ(image, contents);
    const auto reads = SendsStartingWith(0x03);
    ASSERT_EQ(reads.size(), image.size() / c.chunk) << c.pageSize << " at " << c.clockKhz;
    // The second chunk's command: READ with the chunk size as its address.
    ASSERT_GE(reads[1].size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(reads[1].begin(), reads[1].begin() + 4),
              (std::vector<uint8_t>{0x03, static_cast<uint8_t>(c.chunk >> 16),
                                    static_cast<uint8_t>(c.chunk >> 8), 0x00}));
  }
}

TEST_F(Legacy, VerifyDifferenceAtTheStartOfTheSecondChunk) {
  Wire("W25X10", "chip=W25X10");
  const std::vector<uint8_t> contents = RandomBytes(image.size(), 4);
  ASSERT_TRUE(adapter->WriteChip(0, contents));
  image = contents;
  image[256] ^= 0xFF;
  ASSERT_EQ(Run(kOpVerifySpi), RC_SUCCESS);
  EXPECT_EQ(returned, 0);
  EXPECT_EQ(control.m_mismatchAddress, 256);
  EXPECT_EQ(control.m_mismatchData, contents[256]);
}

// A verify reads on after the first difference: the first one and every other are reported.
TEST_F(Legacy, VerifyCountsEveryDifference) {
  struct Case {
    const char* part;
    int operation;
    uint32_t start;  // of the range verified
  } cases[] = {{"W25X10", kOpVerifySpi, 0}, {"W25X10", kOpVerifySpi, 0x1F0}, {"24LC16B", kOpVerifyI2c, 0xF5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.part << " from " << c.start);
    Wire(c.part, std::string("chip=") + c.part);
    const std::vector<uint8_t> contents = RandomBytes(image.size(), 7);
    ASSERT_TRUE(adapter->WriteChip(0, contents));
    image.assign(contents.begin() + c.start, contents.begin() + c.start + 0x400);
    control.m_rangeStart = c.start;
    for (uint32_t at : {0x10u, 0x11u, 0x12u, 0x300u, 0x3FFu}) image[at] ^= 0x80;
    ASSERT_EQ(Run(c.operation), RC_SUCCESS);
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(control.m_mismatchAddress, static_cast<int32_t>(c.start + 0x10));
    EXPECT_EQ(control.m_mismatchData, contents[c.start + 0x10]);
    EXPECT_EQ(control.m_differences.count, 5u);
    EXPECT_EQ(control.m_differences.ranges,
              (std::vector<AddressRange>{{c.start + 0x10, c.start + 0x12}, {c.start + 0x300, c.start + 0x300},
                                         {c.start + 0x3FF, c.start + 0x3FF}}));
  }
}

TEST_F(Legacy, ImageSmallerThanThePartIsNeverOverrun) {
  Wire("W25X10", "chip=W25X10");
  const std::vector<uint8_t> contents = RandomBytes(image.size(), 6);
  ASSERT_TRUE(adapter->WriteChip(0, contents));
  // 1000 bytes: three whole chunks and a part of the fourth.
  image.assign(1000 + 16, 0xEE);
  control.BeginOperation(0);
  control.m_data = image.data();
  control.m_length = 1000;
  adapter->ResetStats();
  EXPECT_EQ(control.ReadSpi(), 1);
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 1000),
            std::vector<uint8_t>(contents.begin(), contents.begin() + 1000));
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 1000, image.end()), std::vector<uint8_t>(16, 0xEE));
}

struct FailureCase {
  const char* name;
  const char* part;
  const char* chip;
  int operation;
  const char* message;  // null: none
  ResultCode result;
};

class LegacyFailures : public Legacy, public testing::WithParamInterface<FailureCase> {};

TEST_P(LegacyFailures, ShowTheirMessageAndFail) {
  const FailureCase& c = GetParam();
  Wire(c.part, c.chip);
  image = RandomBytes(image.size(), 8);
  if (c.operation == kOpSectorEraseSpi) {
    part.eraseSet.selectedOpcode = 0x20;
    sectors = {0, 4096};
  }
  EXPECT_EQ(Run(c.operation), c.result);
  EXPECT_EQ(returned, 0);
  if (c.message) {
    ASSERT_EQ(Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(ui.messages[0].question, false);
  } else {
    EXPECT_TRUE(ui.messages.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LegacyFailures,
    testing::Values(
        FailureCase{"SpiReadBusy", "W25X10", "chip=W25X10 fault=stuck-busy", kOpReadSpi, kReadNoAnswer, RC_SPI_TIMEOUT},
        FailureCase{"SpiVerifyBusy", "W25X10", "chip=W25X10 fault=stuck-busy", kOpVerifySpi, kReadNoAnswer, RC_SPI_TIMEOUT},
        FailureCase{"SpiWriteBusy", "W25X10", "chip=W25X10 fault=stuck-busy", kOpWriteSpi, kWriteNoAnswer, RC_SPI_TIMEOUT},
        FailureCase{"SpiFillBusy", "W25X10", "chip=W25X10 fault=stuck-busy", kOpFillSpi, kWriteNoAnswer, RC_SPI_TIMEOUT},
        // A page that keeps the part busy past the poll after it: the pages after it would be
        // ignored by the busy part.
        FailureCase{"SpiWriteSlowPage", "W25X10", "chip=W25X10 fault=slow-program-from:0x1000:300", kOpWriteSpi, kWriteNoAnswer, RC_SPI_TIMEOUT},
        FailureCase{"ChipEraseBusy", "W25X10", "chip=W25X10 fault=stuck-busy", kOpChipEraseSpi, kChipEraseNoAnswer, RC_SPI_TIMEOUT},
        FailureCase{"SectorEraseBusy", "W25X10", "chip=W25X10 fault=stuck-busy", kOpSectorEraseSpi, kSectorEraseNoAnswer, RC_SPI_TIMEOUT},
        FailureCase{"SpiUnsupplied", "W25X10", "chip=W25X10 fault=no-supply", kOpReadSpi, kReadNoAnswer, RC_SPI_TIMEOUT},
        FailureCase{"I2cReadNoAck", "24LC02B", "chip=24LC02B fault=nack-from:0", kOpReadI2c, kReadNoAnswer, RC_I2C_NO_ACK},
        FailureCase{"I2cVerifyNoAck", "24LC02B", "chip=24LC02B fault=nack-from:0", kOpVerifyI2c, kReadNoAnswer, RC_I2C_NO_ACK},
        FailureCase{"I2cWriteNoAck", "24LC02B", "chip=24LC02B fault=nack-from:0", kOpWriteI2c, kWriteNoAnswer, RC_I2C_NO_ACK},
        FailureCase{"I2cFillNoAck", "24LC02B", "chip=24LC02B fault=nack-from:0", kOpFillI2c, kWriteNoAnswer, RC_I2C_NO_ACK},
        FailureCase{"UnplugMidRead", "W25X10", "chip=W25X10 fault=unplug-after-commands:40", kOpReadSpi, nullptr, ENODEV},
        // Unplugged while the part erases: the job ends at once, not after the erase's poll.
        FailureCase{"UnplugMidChipErase", "W25X10", "chip=W25X10 timing=realistic fault=unplug-after-commands:16", kOpChipEraseSpi, nullptr, ENODEV},
        FailureCase{"UnplugMidI2cWrite", "24LC02B", "chip=24LC02B fault=unplug-after-commands:30", kOpWriteI2c, nullptr, ENODEV}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(Legacy, NoAdapterIsReported) {
  Wire("W25X10", "chip=W25X10");
  adapter->Unplug();
  EXPECT_EQ(Run(kOpReadSpi), RC_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(returned, 0);
  EXPECT_TRUE(ui.messages.empty());
  adapter->Plug();
}

TEST_F(Legacy, AnOpenAdapterElsewhereIsReportedAndLeftAlone) {
  Wire("W25X10", "chip=W25X10");
  int32_t result = 0;
  const TARVIK_HANDLE other = tarvik_open(&result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Run(kOpReadSpi), RC_DEVICE_ALREADY_OPEN);
  tarvik_close(other);
}

TEST_F(Legacy, OpenConfiguresTheAdapterFromTheSettings) {
  AdapterSettings s = LegacySettings();
  s.SPI_Freq = 5000;
  s.SPI_Interval = 20;
  Wire("W25X10", "chip=W25X10", s);
  ASSERT_EQ(Run(kOpReadSpi), RC_SUCCESS);
  EXPECT_EQ(adapter->SpiClockKhz(), 4000);
  EXPECT_EQ(adapter->IntervalMicros(), 20);
  const auto sent = adapter->RecentCommands();
  ASSERT_GE(sent.size(), 7u);
  // Supply off then on at 3.3 V, SPI master, the interval after the hardware information, then
  // the clock with SPI mode 1.
  EXPECT_EQ(sent[1].cdb, (std::vector<uint8_t>{0xDC, 0, 0x00, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sent[2].cdb, (std::vector<uint8_t>{0xDC, 0, 0x03, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sent[3].cdb, (std::vector<uint8_t>{0xDD, 0, 0, 0, 0x00, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sent[5].cdb, (std::vector<uint8_t>{0xDF, 0, 0x00, 0x14, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sent[6].cdb, (std::vector<uint8_t>{0xF0, 0, 0x13, 0x88, 0x01, 0, 0, 0, 0, 0}));
}

TEST_F(Legacy, LegacyCorrectionsOfTheSettingsReachTheAdapter) {
  // Settings written for a KOR-TARVIK2 (50 MHz SPI, quad mode, 3.4 MHz I2C, 1.8 V) read for
  // the legacy adapter: 12000 kHz, single mode, 1000 kHz, 3.3 V.
  const platform::ProfileFile file = platform::ProfileFile::FromText(
      "[KOR_TARVIK]\nInstrument=0\nSPI_Freq=50000\nSPI_Mode=2\nI2C_Freq=3400\nI2C_Mode=1\n"
      "PowerCtrl=1\nPowerLevel=16\n");
  ProgramState state;
  ApplySettings(file, state, ui);
  const AdapterSettings& s = state.m_adapterSettings;
  EXPECT_EQ(s.SPI_Freq, 12000);
  EXPECT_EQ(s.SPI_Mode, kSpiSingle);
  EXPECT_EQ(s.I2C_Freq, 1000);
  EXPECT_EQ(s.PowerLevel, 2);

  Wire("W25X10", "chip=W25X10", s);
  ASSERT_EQ(Run(kOpReadSpi), RC_SUCCESS);
  EXPECT_EQ(adapter->SpiClockKhz(), 12000);
  const auto spi = adapter->RecentCommands();
  ASSERT_GE(spi.size(), 7u);
  EXPECT_EQ(spi[2].cdb, (std::vector<uint8_t>{0xDC, 0, 0x03, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(spi[6].cdb, (std::vector<uint8_t>{0xF0, 0, 0x2E, 0xE0, 0x01, 0, 0, 0, 0, 0}));

  Wire("24LC02B", "chip=24LC02B", s);
  ASSERT_EQ(Run(kOpReadI2c), RC_SUCCESS);
  EXPECT_EQ(adapter->I2cClockKhz(), 1000);
  bool clockSent = false;
  for (const auto& c : adapter->RecentCommands()) {
    if (c.cdb[0] == 0xEA) clockSent = c.cdb == std::vector<uint8_t>{0xEA, 0, 0x03, 0xE8, 0, 0, 0, 0, 0, 0};
  }
  EXPECT_TRUE(clockSent);
}

TEST_F(Legacy, StopBreaksOffALongChipEraseAndLaterOperations) {
  Wire("W25X10", "chip=W25X10");
  // The part hangs busy after the chip erase has begun: without the stop the routine would
  // poll it for 400 s.
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim::FaultSettings stuck;
    stuck.stuckBusy = true;
    adapter->SetFaults(stuck);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    control.Stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(kOpChipEraseSpi), RC_CANCELLED);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(returned, 0);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(Run(kOpReadSpi), RC_CANCELLED);
  EXPECT_TRUE(adapter->RecentCommands().empty()) << "a stopped control opens nothing";
}

// ---- Identification, status register, ranges ----

TEST_F(Legacy, ReadsTheIdentificationAndTheStatusRegisterAndWritesIt) {
  Wire("W25X40", "chip=W25X40:protect=bp");
  ASSERT_EQ(Run(kOpReadIdSpi), RC_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(control.m_jedecId, control.m_jedecId + 3), (std::vector<uint8_t>{0xEF, 0x30, 0x13}));
  EXPECT_EQ(SendsStartingWith(0x9F), (std::vector<std::vector<uint8_t>>{{0x9F, 0x00, 0x00, 0x00}}));

  ASSERT_EQ(Run(kOpReadStatusSpi), RC_SUCCESS);
  EXPECT_EQ(control.m_statusRegister, 0x1C) << "BP0-BP2";
  control.m_statusRegister = 0x00;
  ASSERT_EQ(Run(kOpWriteStatusSpi), RC_SUCCESS);
  EXPECT_EQ(returned, 1);
  EXPECT_EQ(CommandOpcodes(), (std::vector<uint8_t>{0x06, 0x01, 0x04}));
  EXPECT_EQ(SendsStartingWith(0x01), (std::vector<std::vector<uint8_t>>{{0x01, 0x00}}));
  ASSERT_EQ(Run(kOpReadStatusSpi), RC_SUCCESS);
  EXPECT_EQ(control.m_statusRegister, 0x00);
  EXPECT_TRUE(ui.messages.empty());

  // SRP0 with WP# held low: the write goes out, the bits stay.
  Wire("W25X40", "chip=W25X40:protect=srp,wp=low");
  control.m_statusRegister = 0x00;
  ASSERT_EQ(Run(kOpWriteStatusSpi), RC_SUCCESS);
  ASSERT_EQ(Run(kOpReadStatusSpi), RC_SUCCESS);
  EXPECT_EQ(control.m_statusRegister, 0x9C);
}

// SST25VF040B: BP bits set at every power-up (every routine powers the part anew), WRSR only
// after EWSR. The protection cleared once lasts for the routines after it, each of which
// writes the status again first.
TEST_F(Legacy, AForgetfulPartIsUnprotectedByEwsrForTheRoutinesAfterIt) {
  Wire("SST25VF040B", "chip=SST25VF040B fill=0x00");
  ASSERT_EQ(Run(kOpReadStatusSpi), RC_SUCCESS);
  EXPECT_EQ(control.m_statusRegister & 0x1C, 0x1C);
  ASSERT_EQ(Run(kOpChipEraseSpi), RC_SUCCESS);
  EXPECT_EQ(Chip(), std::vector<uint8_t>(image.size(), 0x00)) << "protected: nothing erased";

  control.m_statusRegister = 0x00;
  ASSERT_EQ(Run(kOpWriteStatusSpi), RC_SUCCESS);
  EXPECT_EQ(CommandOpcodes(), (std::vector<uint8_t>{0x50, 0x01, 0x04}));
  ASSERT_EQ(Run(kOpReadStatusSpi), RC_SUCCESS);
  EXPECT_EQ(control.m_statusRegister & 0x1C, 0);
  ASSERT_EQ(Run(kOpChipEraseSpi), RC_SUCCESS);
  EXPECT_EQ(SendsStartingWith(0x01), (std::vector<std::vector<uint8_t>>{{0x01, 0x00}}));
  EXPECT_EQ(Chip(), std::vector<uint8_t>(image.size(), 0xFF));
  image = RandomBytes(image.size(), 12);
  ASSERT_EQ(Run(kOpWriteSpi), RC_SUCCESS);
  EXPECT_EQ(Chip(), image);
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Legacy, AnEmptySocketIdentifiesAsAllOnes) {
  Wire("W25X40", "chip=none");
  ASSERT_EQ(Run(kOpReadIdSpi), RC_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(control.m_jedecId, control.m_jedecId + 3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
}

// The first four bytes of a send phase: opcode and three address bytes.
std::vector<uint8_t> Head(const std::vector<uint8_t>& send, std::size_t n = 4) {
  return std::vector<uint8_t>(send.begin(), send.begin() + static_cast<std::ptrdiff_t>(std::min(n, send.size())));
}

// Writes range from start on into a blank chip: only those bytes change.
void WriteRangeOfABlankChip(Legacy& t, int operation, uint32_t start, const std::vector<uint8_t>& range) {
  t.image = range;
  t.control.m_rangeStart = start;
  ASSERT_EQ(t.Run(operation), RC_SUCCESS);
  std::vector<uint8_t> expected(static_cast<std::size_t>(t.part.device.memorySize), 0xFF);
  std::copy(range.begin(), range.end(), expected.begin() + start);
  EXPECT_EQ(t.Chip(), expected);
}

TEST_F(Legacy, ARangeFromInsideAPageIsCutAtThePageBoundaries) {
  Wire("W25X10", "chip=W25X10");
  const uint32_t start = 0x1F0;
  const std::vector<uint8_t> range = RandomBytes(0x220, 12);
  WriteRangeOfABlankChip(*this, kOpWriteSpi, start, range);
  // 0x10 bytes up to the first boundary, two whole pages, 0x10 bytes of the next.
  const auto programs = SendsStartingWith(0x02);
  ASSERT_EQ(programs.size(), 4u);
  EXPECT_EQ(programs[0].size(), 4u + 0x10);
  EXPECT_EQ(Head(programs[0]), (std::vector<uint8_t>{0x02, 0x00, 0x01, 0xF0}));
  EXPECT_EQ(Head(programs[1]), (std::vector<uint8_t>{0x02, 0x00, 0x02, 0x00}));
  EXPECT_EQ(Head(programs[2]), (std::vector<uint8_t>{0x02, 0x00, 0x03, 0x00}));
  EXPECT_EQ(Head(programs[3]), (std::vector<uint8_t>{0x02, 0x00, 0x04, 0x00}));
  EXPECT_EQ(programs[3].size(), 4u + 0x10);

  image.assign(range.size(), 0x00);
  ASSERT_EQ(Run(kOpReadSpi), RC_SUCCESS);
  EXPECT_EQ(image, range);
  EXPECT_EQ(Head(SendsStartingWith(0x03).at(0)), (std::vector<uint8_t>{0x03, 0x00, 0x01, 0xF0}));
  ASSERT_EQ(Run(kOpVerifySpi), RC_SUCCESS);
  EXPECT_EQ(control.m_mismatchAddress, -1);
  image[0x130] ^= 0x01;
  ASSERT_EQ(Run(kOpVerifySpi), RC_SUCCESS);
  EXPECT_EQ(returned, 0);
  EXPECT_EQ(control.m_mismatchAddress, static_cast<int32_t>(start + 0x130)) << "the part's address";
  EXPECT_EQ(control.m_mismatchData, range[0x130]);
}

TEST_F(Legacy, AnI2cRangeAcrossABlockSelectBoundary) {
  // 24LC16B: 16-byte pages, the address bits above 256 in the device byte.
  Wire("24LC16B", "chip=24LC16B");
  const std::vector<uint8_t> range = RandomBytes(0x130, 13);
  WriteRangeOfABlankChip(*this, kOpWriteI2c, 0xF5, range);
  image.assign(range.size(), 0x00);
  ASSERT_EQ(Run(kOpReadI2c), RC_SUCCESS);
  EXPECT_EQ(image, range);
  EXPECT_TRUE(ui.messages.empty());
}

// ---- SPI NOR Flash above 16 MiB ----

constexpr uint32_t kSixteenMiB = 16u * 1024 * 1024;

struct FourByteCase {
  const char* part;
  int addressType;
  // The first bytes of the program and the read of address 16 MiB, written out by hand.
  std::vector<uint8_t> program;
  std::vector<uint8_t> read;
  bool fourByteMode;  // B7h before, E9h after
};

class LegacyFourByte : public Legacy, public testing::WithParamInterface<FourByteCase> {
 public:
  // The board powers the part, as in a repair: the part keeps its 4-byte mode and its
  // extended address register from one routine to the next.
  void WireBoardPowered(const FourByteCase& c) {
    Wire(c.part, std::string("chip=") + c.part + " supply=external");
    ASSERT_EQ(part.device.addressType, c.addressType);
  }
};

// A range across 16 MiB written, read back and verified, the top block erased: the bytes
// land where they belong (a 3-byte command would wrap to the lowest bank), and the part is
// in 3-byte mode after each routine.
TEST_P(LegacyFourByte, ARangeAcrossSixteenMebibytesAndTheTopBlock) {
  const FourByteCase& c = GetParam();
  WireBoardPowered(c);
  const uint32_t start = kSixteenMiB - 0x1000;
  const std::vector<uint8_t> range = RandomBytes(0x2000, 14);
  image = range;
  control.m_rangeStart = start;
  ASSERT_EQ(Run(kOpWriteSpi), RC_SUCCESS);
  ExpectThreeByteMode();
  std::vector<uint8_t> chip = Chip();
  EXPECT_TRUE(std::equal(range.begin(), range.end(), chip.begin() + start));
  EXPECT_EQ(std::count(chip.begin(), chip.begin() + 0x2000, 0xFF), 0x2000) << "the lowest bank was written";
  const auto programs = SendsStartingWith(c.program[0]);
  ASSERT_EQ(programs.size(), 32u);
  EXPECT_EQ(Head(programs[16], 5), c.program);
  const std::vector<uint8_t> opcodes = CommandOpcodes();
  const auto count = [&](uint8_t opcode) { return std::count(opcodes.begin(), opcodes.end(), opcode); };
  EXPECT_EQ(count(0xB7), c.fourByteMode ? 1 : 0);
  EXPECT_EQ(count(0xE9), c.fourByteMode ? 1 : 0);
  if (c.fourByteMode) {
    // WREN, B7h before the first program; WREN, E9h after the last.
    EXPECT_EQ(std::vector<uint8_t>(opcodes.begin(), opcodes.begin() + 3), (std::vector<uint8_t>{0x06, 0xB7, 0x06}));
    const auto exit = std::find(opcodes.begin(), opcodes.end(), 0xE9);
    EXPECT_EQ(*(exit - 1), 0x06);
    EXPECT_EQ(*(exit - 2), c.program[0]) << "E9h follows the last program";
  }

  image.assign(range.size(), 0x00);
  ASSERT_EQ(Run(kOpReadSpi), RC_SUCCESS);
  EXPECT_EQ(image, range);
  ExpectThreeByteMode();
  const auto reads = SendsStartingWith(c.read[0]);
  ASSERT_EQ(reads.size(), 32u);
  EXPECT_EQ(Head(reads[16], 5), c.read);

  image[0x1005] ^= 0x40;
  ASSERT_EQ(Run(kOpVerifySpi), RC_SUCCESS);
  EXPECT_EQ(control.m_mismatchAddress, static_cast<int32_t>(kSixteenMiB + 5));
  EXPECT_EQ(control.m_mismatchData, range[0x1005]);
  ExpectThreeByteMode();

  // The top 64 KiB block, and the byte below it kept.
  const uint32_t size = static_cast<uint32_t>(part.device.memorySize);
  const uint32_t top = size - 0x10000;
  ASSERT_TRUE(adapter->WriteChip(top - 1, std::vector<uint8_t>(0x10001, 0x5A)));
  part.eraseSet.selectedOpcode = part.eraseSet.ber2Opcode;
  part.eraseSet.selectedUnitBytes = 0x10000;
  sectors = {top};
  control.m_rangeStart = 0;
  ASSERT_EQ(Run(kOpSectorEraseSpi), RC_SUCCESS);
  chip = Chip();
  EXPECT_EQ(std::count(chip.begin() + top, chip.end(), 0xFF), 0x10000);
  EXPECT_EQ(chip[top - 1], 0x5A);
  EXPECT_TRUE(std::equal(range.begin(), range.end(), chip.begin() + start));
  ExpectThreeByteMode();
  EXPECT_TRUE(ui.messages.empty());
}

// A routine that fails part-way, at the command that enters the 4-byte mode or at an
// addressed command above 16 MiB, still switches the part back to 3-byte mode (type 7:
// with the lowest bank selected); a part with 4-byte opcodes never leaves it.
TEST_P(LegacyFourByte, AFailurePartWayLeavesThePartInThreeByteMode) {
  const FourByteCase& c = GetParam();
  WireBoardPowered(c);
  const uint32_t start = kSixteenMiB - 0x1000;
  const std::vector<uint8_t> range = RandomBytes(0x2000, 15);
  control.m_rangeStart = start;
  struct Step {
    int operation;
    std::vector<uint8_t> failingSend;  // the send phase whose command fails
  };
  std::vector<Step> steps = {
      {kOpWriteSpi, c.program},
      {kOpReadSpi, c.read},
      {kOpVerifySpi, c.read},
  };
  if (c.fourByteMode) steps.push_back({kOpWriteSpi, {0xB7}});
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "operation " << step.operation << " failing at "
                                    << std::hex << int{step.failingSend[0]});
    // A run without the failure says which command it is.
    image = range;
    ASSERT_EQ(Run(step.operation), RC_SUCCESS);
    const auto commands = adapter->RecentCommands();
    const auto failing = std::find_if(commands.begin(), commands.end(), [&](const sim::ReceivedCommand& r) {
      return r.cdb[0] == 0xF1 && Head(r.dataOut, step.failingSend.size()) == step.failingSend;
    });
    ASSERT_NE(failing, commands.end());
    adapter->FailOneCommand(failing - commands.begin());
    EXPECT_NE(Run(step.operation), RC_SUCCESS);
    EXPECT_EQ(returned, 0);
    ExpectThreeByteMode();
  }
}

INSTANTIATE_TEST_SUITE_P(
    AddressTypes, LegacyFourByte,
    testing::Values(
        // 32 MiB with 4-byte opcodes: 12h and 13h, the part stays in 3-byte mode.
        FourByteCase{"W25Q256JV-IQ", 5, {0x12, 0x01, 0x00, 0x00, 0x00}, {0x13, 0x01, 0x00, 0x00, 0x00}, false},
        // Only the 4-byte mode (B7h/E9h).
        FourByteCase{"MX25L25635E", 6, {0x02, 0x01, 0x00, 0x00, 0x00}, {0x03, 0x01, 0x00, 0x00, 0x00}, true},
        // 4-byte mode, and an extended address register that leaving the mode sets to 1.
        FourByteCase{"W25Q256FV", 7, {0x02, 0x01, 0x00, 0x00, 0x00}, {0x03, 0x01, 0x00, 0x00, 0x00}, true}),
    [](const testing::TestParamInfo<FourByteCase>& info) {
      return "Type" + std::to_string(info.param.addressType);
    });

TEST_F(Legacy, AStoppedWriteLeavesTheFourByteModePartInThreeByteMode) {
  // At the chip's own speed the write outlasts any delay of the stopping thread on a busy machine.
  Wire("W25Q256FV", "chip=W25Q256FV supply=external timing=realistic");
  image = RandomBytes(0x100000, 16);
  control.m_rangeStart = kSixteenMiB;
  std::thread stopper([this] {
    while (control.m_progress.load() < 0x1000) std::this_thread::yield();
    control.Stop();
  });
  EXPECT_EQ(Run(kOpWriteSpi), RC_CANCELLED);
  stopper.join();
  ExpectThreeByteMode();
  const std::vector<uint8_t> chip = Chip();
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x1000, chip.begin() + kSixteenMiB))
      << "the pages before the stop were written where they belong";
  EXPECT_EQ(chip.back(), 0xFF) << "the write went on after the stop";
}

// ---- Micron's flag status register ----

// On a stack of dice the end of a page program in the second die shows in the flag status
// register alone: the write polls it after every page, and every page arrives. The same
// write waiting on WIP (as for a part without the register) sends the next page while the
// die still programs, and the part drops it.
TEST_F(Legacy, PagesInTheSecondDieOfAStackWaitForTheFlagStatusRegister) {
  Wire("MT25QL01G", "chip=MT25QL01G supply=external");
  ASSERT_TRUE(part.device.flagStatusRegister);
  const uint32_t secondDie = 0x04000000;
  const std::vector<uint8_t> data = RandomBytes(0x4000, 31);
  const auto writeAt = [&](uint32_t start) {
    image = data;
    control.m_rangeStart = start;
    EXPECT_EQ(Run(kOpWriteSpi), RC_SUCCESS);
    const std::vector<uint8_t> chip = Chip();
    return std::equal(data.begin(), data.end(), chip.begin() + start);
  };
  EXPECT_TRUE(writeAt(secondDie + 0x10000));
  // Failure bits cleared (50h) before the first page, the register read after the last.
  const std::vector<uint8_t> opcodes = CommandOpcodes();
  ASSERT_FALSE(opcodes.empty());
  const auto firstProgram = std::find(opcodes.begin(), opcodes.end(), part.instructions.write);
  ASSERT_NE(firstProgram, opcodes.end());
  EXPECT_NE(std::find(opcodes.begin(), firstProgram, 0x50), firstProgram);
  EXPECT_EQ(opcodes.back(), 0x04) << "write disable after the last read of the register";
  EXPECT_EQ(*(opcodes.end() - 2), 0x70);
  EXPECT_TRUE(ui.messages.empty());
  // After each page the flag status register is polled, never WIP: WIP would show the
  // first die and let the next page go to a busy die.
  std::vector<uint8_t> starts;
  bool continuing = false;
  for (const auto& c : adapter->RecentCommands()) {
    if (c.cdb[0] != 0xF1) continue;
    if (!continuing && !c.dataOut.empty()) starts.push_back(c.dataOut[0]);
    continuing = (c.cdb[2] & 0x10) != 0;
  }
  const auto first = std::find(starts.begin(), starts.end(), part.instructions.write);
  const auto last = std::find(starts.rbegin(), starts.rend(), part.instructions.write).base();
  ASSERT_LT(first, last);
  EXPECT_EQ(std::count(first, last, part.instructions.write), 0x4000 / 256);
  EXPECT_EQ(std::count(first, last, part.instructions.rdsr), 0) << "WIP polled between pages";
  for (auto at = first; at != last; ++at) {
    if (*at == part.instructions.write) {
      EXPECT_EQ(*(at + 1), 0x70) << "page " << (at - first);
    }
  }
}

// What the flag status register reports as failed fails the job, which a wait on WIP alone
// would report as done: programs and erases refused for a protected area.
TEST_F(Legacy, AFailureInTheFlagStatusRegisterFailsTheJob) {
  Wire("MT25QL512", "chip=MT25QL512 supply=external");
  ASSERT_TRUE(part.device.flagStatusRegister);
  const uint32_t size = static_cast<uint32_t>(part.device.memorySize);
  control.m_statusRegister = 0x1C;  // BP2-BP0: the upper 4 MiB
  ASSERT_EQ(Run(kOpWriteStatusSpi), RC_SUCCESS);

  const std::vector<uint8_t> data = RandomBytes(0x1000, 8);
  image = data;
  control.m_rangeStart = size - 0x1000;
  EXPECT_EQ(Run(kOpWriteSpi), RC_SPI_STATUS_ERROR);
  const uint32_t unit = static_cast<uint32_t>(part.eraseSet.ber2SizeKb) * 1024;
  part.eraseSet.selectedOpcode = part.eraseSet.ber2Opcode;
  part.eraseSet.selectedUnitBytes = static_cast<int32_t>(unit);
  sectors = {size - unit};
  control.m_rangeStart = 0;
  ASSERT_TRUE(adapter->WriteChip(size - unit, std::vector<uint8_t>(unit, 0x00)));
  EXPECT_EQ(Run(kOpSectorEraseSpi), RC_SPI_STATUS_ERROR);
  // (A chip erase is left out: the simulated part stays busy for a whole chip erase's time
  // even when it refuses one, and this adapter's simulation lets that time pass for real.)
  std::vector<uint8_t> chip = Chip();
  EXPECT_TRUE(std::all_of(chip.end() - unit, chip.end(), [](uint8_t b) { return b == 0x00; }));

  control.m_statusRegister = 0x00;
  ASSERT_EQ(Run(kOpWriteStatusSpi), RC_SUCCESS);
  EXPECT_EQ(Run(kOpSectorEraseSpi), RC_SUCCESS);
  image = data;
  control.m_rangeStart = size - 0x1000;
  EXPECT_EQ(Run(kOpWriteSpi), RC_SUCCESS);
  chip = Chip();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), chip.end() - 0x1000));
  EXPECT_TRUE(std::all_of(chip.end() - unit, chip.end() - 0x1000, [](uint8_t b) { return b == 0xFF; }));
}

}  // namespace
}  // namespace chipwright
