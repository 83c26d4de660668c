// SPDX-License-Identifier: MIT
// The operation flows of model/Operations: the erase-command mask, the sector ranges
// split into erase units, and the read, write, verify and erase flows run end to end
// through libKORTARVIK2.so on simulated parts of the shipped device database.
#include "flows/Operations.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "model/ResultCode.h"
#include "control/Tarvik2Control.h"
#include "control/TarvikControl.h"
#include "tests/support/RecordingUserInterface.h"
#include "tests/support/SimulatorRequests.h"

namespace chipwright {
namespace {

using test_support::RecordingUserInterface;

// ---- The erase-command mask ----

struct MaskCase {
  const char* what;
  int32_t eraseSetIndex;
  int32_t chipErase;  // of the instruction set
  SpiEraseSet set;
  int mask;
};

SpiEraseSet EraseSet(int32_t ser, int32_t serKb, int32_t ber1, int32_t ber1Kb, int32_t ber2,
                     int32_t ber2Kb, int32_t cer) {
  SpiEraseSet s;
  s.serOpcode = ser;
  s.serSizeKb = serKb;
  s.ber1Opcode = ber1;
  s.ber1SizeKb = ber1Kb;
  s.ber2Opcode = ber2;
  s.ber2SizeKb = ber2Kb;
  s.cerOpcode = cer;
  return s;
}

TEST(EraseCommandMask, FollowsTheSetsOfThePart) {
  const MaskCase cases[] = {
      {"no erase set, chip erase C7h", 0, 0xC7, SpiEraseSet(), kEraseCer},
      {"no erase set, no chip erase", 0, -1, SpiEraseSet(), 0},
      {"no erase set ignores a full table", -1, -1, EraseSet(0x20, 4, 0x52, 32, 0xD8, 64, 0xC7), 0},
      {"all four", 1, -1, EraseSet(0x20, 4, 0x52, 32, 0xD8, 64, 0xC7), 15},
      {"BER2 opcode missing", 1, -1, EraseSet(0x20, 4, 0x52, 32, -1, 64, 0xC7),
       kEraseCer | kEraseSer | kEraseBer1},
      {"BER1 size missing", 1, -1, EraseSet(0x20, 4, 0x52, -1, 0xD8, 64, -1),
       kEraseSer | kEraseBer2},
      {"opcode 0 is no opcode", 1, 0xC7, EraseSet(0, 4, 0x52, 32, 0xD8, 0, 0), kEraseBer1},
  };
  for (const MaskCase& c : cases) {
    MemoryDevice part;
    part.deviceType = kDeviceFlash;
    part.eraseSetIndex = c.eraseSetIndex;
    SpiInstructionSet instructions;
    instructions.chipErase = c.chipErase;
    EXPECT_EQ(EraseCommandMask(part, instructions, c.set), c.mask) << c.what;
  }
}

TEST(EraseCommandMask, ListsInTheWindowsOrder) {
  EXPECT_EQ(EraseCommandList(15), (std::vector<int>{kEraseCer, kEraseSer, kEraseBer1, kEraseBer2}));
  EXPECT_EQ(EraseCommandList(kEraseBer2 | kEraseSer), (std::vector<int>{kEraseSer, kEraseBer2}));
  EXPECT_EQ(EraseCommandFromName("ber1"), kEraseBer1);
  EXPECT_EQ(EraseCommandFromName("BER3"), 0);
}

TEST(EraseCommandMask, SelectedUnitIsTheCommandsOpcodeAndSize) {
  SpiEraseSet set = EraseSet(0x20, 4, 0x52, 32, 0xD8, 64, 0xC7);
  ASSERT_TRUE(SelectEraseUnit(kEraseBer1, &set));
  EXPECT_EQ(set.selectedOpcode, 0x52);
  EXPECT_EQ(set.selectedUnitBytes, 32768);
  ASSERT_TRUE(SelectEraseUnit(kEraseBer2, &set));
  EXPECT_EQ(set.selectedOpcode, 0xD8);
  EXPECT_EQ(set.selectedUnitBytes, 65536);
  EXPECT_FALSE(SelectEraseUnit(kEraseCer, &set));
  EXPECT_EQ(set.selectedOpcode, 0xD8);
}

// ---- Sector ranges into erase units ----

std::vector<uint32_t> Steps(uint32_t first, uint32_t step, int count) {
  std::vector<uint32_t> out;
  for (int i = 0; i < count; ++i) out.push_back(first + static_cast<uint32_t>(i) * step);
  return out;
}

TEST(SectorEraseList, SplitsRangesIntoUnits) {
  struct Case {
    const char* what;
    std::vector<SectorRange> ranges;
    uint32_t unit;
    uint32_t memory;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {"64 KB range in 4 KB units", {{0x10000, 0x1FFFF}}, 4096, 0x400000, Steps(0x10000, 0x1000, 16)},
      {"range past the end", {{0x7E000, 0x81FFF}}, 4096, 0x80000, {0x7E000, 0x7F000}},
      {"wholly beyond the end", {{0x80000, 0x8FFFF}}, 4096, 0x80000, {}},
      {"remainder dropped", {{0x0, 0x17FF}}, 4096, 0x80000, {0x0}},
      {"shorter than a unit", {{0x1000, 0x1FFF}}, 65536, 0x80000, {}},
      {"ranges kept in their order", {{0x3000, 0x3FFF}, {0x0, 0xFFF}}, 4096, 0x80000, {0x3000, 0x0}},
      {"end before start gives nothing", {{0x2000, 0x0FFF}, {0x0, 0xFFF}}, 4096, 0x80000, {0x0}},
      // In 32 bits (end − start + 1) would wrap to 0 and erase nothing.
      {"the whole 32-bit space", {{0x0, 0xFFFFFFFF}}, 65536, 0x40000, Steps(0, 0x10000, 4)},
      {"unit size 0", {{0x0, 0xFFFF}}, 0, 0x80000, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildSectorEraseList(c.ranges, c.unit, c.memory), c.expected) << c.what;
  }
}

TEST(VerifyText, HasFiveAddressDigitsAndTheByteRead) {
  EXPECT_EQ(FormatVerifyError(0x1234, 0xA5), "ベリファイ エラー : Address = 01234, Read data = A5");
  EXPECT_EQ(FormatVerifyError(0x123456, 0x0F), "ベリファイ エラー : Address = 123456, Read data = 0F");
}

TEST(ReadVerifyAllowed, NotInUltraFastModeOfAnI2cPart) {
  ProgramState state;
  state.m_adapterSettings.I2C_Mode = kI2cUltraFast;
  state.m_interface = kInterfaceI2c;
  EXPECT_FALSE(ReadVerifyAllowed(state));
  state.m_interface = kInterfaceNone;
  EXPECT_FALSE(ReadVerifyAllowed(state));
  state.m_interface = kInterfaceSpi;
  EXPECT_TRUE(ReadVerifyAllowed(state));
  state.m_interface = kInterfaceI2c;
  state.m_adapterSettings.I2C_Mode = kI2cHighSpeed;
  EXPECT_TRUE(ReadVerifyAllowed(state));
}

// ---- The simulated adapter ----

constexpr const char* kSerial = "CW-OPS01";

void SimOk(const std::string& request) {
  const std::string reply = test_support::SimRequest(request);
  ASSERT_TRUE(test_support::SimReplyOk(reply)) << request << ": " << reply;
}

// Bytes of the simulated chip, through the simulator's own view.
std::vector<uint8_t> ChipBytes(uint32_t address, uint32_t length) {
  std::vector<uint8_t> bytes = test_support::SimChipBytes(kSerial, address, length);
  EXPECT_EQ(bytes.size(), length);
  return bytes;
}

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

bool SelectByName(ProgramState& state, const std::string& name) {
  const DeviceDatabase& db = state.m_deviceDatabase;
  for (InterfaceKind interface : {kInterfaceSpi, kInterfaceI2c}) {
    for (int m = 0; m < db.ManufacturerCount(interface); ++m) {
      for (int p = 0; p < db.PartCount(interface, m); ++p) {
        if (db.PartName(interface, m, p) == name) return SelectDatabasePart(state, interface, m, p);
      }
    }
  }
  return false;
}

// A range source that counts how often it was asked.
class CountingRanges : public SectorRangeSource {
 public:
  CountingRanges(Choice choice, std::vector<SectorRange> ranges)
      : m_choice(choice), m_ranges(std::move(ranges)) {}
  Choice ChooseRanges(std::vector<SectorRange>* ranges) override {
    ++asked;
    *ranges = m_ranges;
    return m_choice;
  }
  int asked = 0;

 private:
  Choice m_choice;
  std::vector<SectorRange> m_ranges;
};

// One part of the shipped database on a simulated adapter, wired as the window wires it.
class Flows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Read by the library when it is first bound; the tests attach their chips later.
    setenv("KORTARVIK2_SIMULATE", (std::string(kSerial) + " chip=none").c_str(), 1);
    test_support::UsePrivateRuntimeFolder("cli-ops");
  }

  void Use(const std::string& name, const std::string& simOptions = "") {
    const char* bin = std::getenv("CHIPWRIGHT_BIN_DIR");
    ASSERT_TRUE(m_state.m_deviceDatabase.Load(std::string(bin ? bin : ".") + "/EEPROMData.ini"));
    ASSERT_TRUE(SelectByName(m_state, name)) << name;
    m_state.m_instrument = kInstrumentTarvik2;
    m_state.m_adapterSettings.SPI_Freq = 10000;
    m_state.m_adapterSettings.I2C_Freq = 400;
    SimOk(std::string("attach ") + kSerial + " chip=" + name + " timing=instant " + simOptions);
    // The same configuration text gives the same adapter again: start from a blank chip.
    SimOk(std::string("fill ") + kSerial + " 0xFF");
    const MemoryDevice& part =
        m_state.m_interface == kInterfaceSpi ? m_state.m_currentSpiDevice : m_state.m_currentI2cDevice;
    m_image.assign(static_cast<std::size_t>(part.memorySize), 0xFF);
    ConnectControl(m_control, m_state);
    m_flows.SetImage(m_image.data(), static_cast<int32_t>(m_image.size()));
    m_flows.SetWriteStartDelay(std::chrono::milliseconds(0));
    m_flows.SetPollInterval(std::chrono::milliseconds(5));
  }

  ProgramState m_state;
  CTarvik2Control m_control;
  RecordingUserInterface m_ui;
  OperationFlows m_flows{m_state, m_control, m_ui};
  std::vector<uint8_t> m_image;
};

constexpr const char* kFlash = "W25X40";  // 512 KiB, SER 4 KB, BER2 64 KB, CER
constexpr uint32_t kFlashSize = 0x80000;

TEST_F(Flows, WriteWithAutomaticChipEraseThenVerify) {
  ASSERT_NO_FATAL_FAILURE(Use(kFlash));
  SimOk(std::string("fill ") + kSerial + " 0x00");  // programming alone could not undo this
  m_state.m_autoErase = 1;
  m_flows.SetEraseCommand(kEraseCer);
  const std::vector<uint8_t> data = RandomBytes(kFlashSize, 3);
  std::copy(data.begin(), data.end(), m_image.begin());
  const OperationOutcome written = m_flows.Write();
  ASSERT_TRUE(written.Succeeded()) << written.result;
  EXPECT_EQ(m_ui.statusTexts, (std::vector<std::string>{kStatusWriting, kStatusErasing,
                                                        kStatusWriting, kStatusWriteDone}));
  EXPECT_EQ(ChipBytes(0, 4096), std::vector<uint8_t>(data.begin(), data.begin() + 4096));
  EXPECT_EQ(ChipBytes(kFlashSize - 4096, 4096), std::vector<uint8_t>(data.end() - 4096, data.end()));
  // Two runs, each over the part's range and ending at its top.
  EXPECT_EQ(m_ui.progressRangeCalls, 2);
  EXPECT_EQ(m_ui.progressMaximum, static_cast<int>(kFlashSize) - 1);
  ASSERT_FALSE(m_ui.progressPositions.empty());
  EXPECT_EQ(m_ui.progressPositions.back(), static_cast<int>(kFlashSize) - 1);

  m_ui.statusTexts.clear();
  const OperationOutcome verified = m_flows.Verify();
  EXPECT_TRUE(verified.Succeeded());
  EXPECT_FALSE(verified.mismatch);
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0].text, kVerifyOkMessage);
  EXPECT_EQ(m_ui.statusTexts.back(), kStatusVerifyOk);
}

// The flow goes on as soon as its operation is over, not at the next look of its wait: with
// a look every 30 s, a read of the whole part still ends in a moment.
TEST_F(Flows, AFinishedOperationEndsItsWaitAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Use(kFlash));
  m_flows.SetPollInterval(std::chrono::seconds(30));
  const auto started = std::chrono::steady_clock::now();
  const OperationOutcome outcome = m_flows.Read();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome.Succeeded()) << outcome.result;
  EXPECT_EQ(m_image, std::vector<uint8_t>(kFlashSize, 0xFF));
  EXPECT_LT(took, std::chrono::seconds(15));
}

TEST_F(Flows, VerifyReportsTheFirstDifferenceWithTheByteRead) {
  ASSERT_NO_FATAL_FAILURE(Use(kFlash));
  // Copied into the buffer the flows hold; a new vector would leave them the old one.
  std::vector<uint8_t> data = RandomBytes(kFlashSize, 4);
  std::copy(data.begin(), data.end(), m_image.begin());
  m_image[0x1234] = 0x5A;
  ASSERT_TRUE(m_flows.Write().Succeeded());
  SimOk(std::string("write ") + kSerial + " 0x1234 A5");
  SimOk(std::string("write ") + kSerial + " 0x5000 00");
  const OperationOutcome outcome = m_flows.Verify();
  EXPECT_EQ(outcome.result, RC_SUCCESS);
  EXPECT_TRUE(outcome.mismatch);
  EXPECT_FALSE(outcome.Succeeded());
  EXPECT_EQ(outcome.mismatchAddress, 0x1234);
  EXPECT_EQ(outcome.mismatchData, 0xA5);
  ASSERT_FALSE(m_ui.messages.empty());
  EXPECT_EQ(m_ui.messages.back().text, "ベリファイ エラー : Address = 01234, Read data = A5");
  EXPECT_EQ(m_ui.statusTexts.back(), kStatusVerifyFailed);
  // The image is the user's and stays as it was.
  EXPECT_EQ(m_image[0x1234], 0x5A);
}

TEST_F(Flows, SectorEraseErasesExactlyTheUnitsOfTheRanges) {
  ASSERT_NO_FATAL_FAILURE(Use(kFlash));
  SimOk(std::string("fill ") + kSerial + " 0x00");
  CountingRanges ranges(SectorRangeSource::Choice::kOk,
                        {{0x10000, 0x1FFFF}, {kFlashSize - 0x2000, kFlashSize + 0x3FFF}});
  m_flows.SetSectorRangeSource(&ranges);
  m_flows.SetEraseCommand(kEraseSer);
  const OperationOutcome outcome = m_flows.Erase();
  ASSERT_TRUE(outcome.Succeeded()) << outcome.result;
  EXPECT_EQ(ranges.asked, 1);
  EXPECT_EQ(m_state.m_currentEraseSet.selectedOpcode, 0x20);
  EXPECT_EQ(m_state.m_currentEraseSet.selectedUnitBytes, 4096);
  EXPECT_EQ(m_control.m_sectorList, nullptr);
  EXPECT_EQ(ChipBytes(0x10000, 0x10000), std::vector<uint8_t>(0x10000, 0xFF));
  EXPECT_EQ(ChipBytes(0xFFFF, 1), std::vector<uint8_t>{0x00});
  EXPECT_EQ(ChipBytes(0x20000, 1), std::vector<uint8_t>{0x00});
  EXPECT_EQ(ChipBytes(kFlashSize - 0x2001, 1), std::vector<uint8_t>{0x00});
  EXPECT_EQ(ChipBytes(kFlashSize - 0x2000, 0x2000), std::vector<uint8_t>(0x2000, 0xFF));
  EXPECT_EQ(m_ui.statusTexts.back(), kStatusEraseDone);
}

TEST_F(Flows, CancelledRangesDuringAutomaticEraseWriteNothing) {
  ASSERT_NO_FATAL_FAILURE(Use(kFlash));
  SimOk(std::string("fill ") + kSerial + " 0x00");
  CountingRanges ranges(SectorRangeSource::Choice::kCancel, {});
  m_flows.SetSectorRangeSource(&ranges);
  m_flows.SetEraseCommand(kEraseSer);
  m_state.m_autoErase = 1;
  const std::vector<uint8_t> data = RandomBytes(kFlashSize, 5);
  std::copy(data.begin(), data.end(), m_image.begin());
  const OperationOutcome outcome = m_flows.Write();
  EXPECT_EQ(outcome.result, RC_CANCELLED);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_TRUE(m_ui.messages.empty());
  EXPECT_EQ(m_ui.statusTexts.back(), "");
  EXPECT_EQ(m_ui.progressRangeCalls, 0);
  EXPECT_EQ(ChipBytes(0, 256), std::vector<uint8_t>(256, 0x00));
}

TEST_F(Flows, EepromTypePartIsFilledWhateverCommandIsSelected) {
  ASSERT_NO_FATAL_FAILURE(Use("25LC512"));  // offers CER, but is an EEPROM-type part
  SimOk(std::string("fill ") + kSerial + " 0x00");
  CountingRanges ranges(SectorRangeSource::Choice::kCancel, {});
  m_flows.SetSectorRangeSource(&ranges);
  m_flows.SetEraseCommand(kEraseSer);
  const OperationOutcome outcome = m_flows.Erase();
  ASSERT_TRUE(outcome.Succeeded()) << outcome.result;
  EXPECT_EQ(ranges.asked, 0);
  EXPECT_EQ(ChipBytes(0, 65536), std::vector<uint8_t>(65536, 0xFF));
}

TEST_F(Flows, I2cPartIsWrittenReadAndFilled) {
  ASSERT_NO_FATAL_FAILURE(Use("24LC256"));
  const std::vector<uint8_t> data = RandomBytes(32768, 6);
  std::copy(data.begin(), data.end(), m_image.begin());
  ASSERT_TRUE(m_flows.Write().Succeeded());
  std::fill(m_image.begin(), m_image.end(), 0);
  int refreshed = 0;
  m_flows.SetImageRefresh([&] { ++refreshed; });
  m_ui.statusTexts.clear();
  ASSERT_TRUE(m_flows.Read().Succeeded());
  EXPECT_EQ(m_image, data);
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(m_ui.statusTexts,
            (std::vector<std::string>{kStatusReading, kStatusRefreshing, kStatusReadDone}));
  ASSERT_TRUE(m_flows.Erase().Succeeded());
  EXPECT_EQ(ChipBytes(0, 32768), std::vector<uint8_t>(32768, 0xFF));
  EXPECT_EQ(m_image, std::vector<uint8_t>(32768, 0xFF));
}

TEST_F(Flows, FailedReadShowsTheResultCodeBox) {
  ASSERT_NO_FATAL_FAILURE(Use(kFlash, "fault=no-supply"));
  const OperationOutcome outcome = m_flows.Read();
  ASSERT_NE(outcome.result, RC_SUCCESS);
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0].text, FormatResultCodeBox(outcome.result));
  EXPECT_EQ(m_ui.statusTexts.back(), kStatusReadFailed);
}

// ---- Flows driven from an event loop ----

// A user interface with an event loop of its own, as a window has: WaitWhile turns the loop
// until the condition is false, one turn per poll interval, and records when each turn
// came, so that a test can see the caller was never held outside the loop for long.
class EventLoopInterface : public RecordingUserInterface {
 public:
  using Clock = std::chrono::steady_clock;
  void WaitWhile(const std::function<bool()>& condition, const std::function<void()>& progress,
                 std::chrono::milliseconds interval) override {
    ++waits;
    while (condition()) {
      Turn();
      std::this_thread::sleep_for(interval);
      if (progress) progress();
    }
  }
  void SetBusy(bool busy) override {
    RecordingUserInterface::SetBusy(busy);
    Turn();  // the window's last event before the lock and its first after it
  }
  void Turn() {
    turns.push_back(Clock::now());
    if (!statusTexts.empty()) turnStatus.push_back(statusTexts.back());
  }
  // The longest stretch between two turns.
  Clock::duration LongestGap() const {
    Clock::duration gap{};
    for (std::size_t i = 1; i < turns.size(); ++i) gap = std::max(gap, turns[i] - turns[i - 1]);
    return gap;
  }
  int waits = 0;
  std::vector<Clock::time_point> turns;
  std::vector<std::string> turnStatus;
};

TEST(FlowsOnAnEventLoop, WriteWaitsItsTwoSecondsAndTheWorkerInTheLoop) {
  setenv("KORTARVIK2_SIMULATE", (std::string(kSerial) + " chip=none").c_str(), 1);
  test_support::UsePrivateRuntimeFolder("cli-ops");
  ProgramState state;
  const char* bin = std::getenv("CHIPWRIGHT_BIN_DIR");
  ASSERT_TRUE(state.m_deviceDatabase.Load(std::string(bin ? bin : ".") + "/EEPROMData.ini"));
  ASSERT_TRUE(SelectByName(state, kFlash));
  state.m_instrument = kInstrumentTarvik2;
  state.m_adapterSettings.SPI_Freq = 10000;
  state.m_autoErase = 0;
  // Realistic chip timing, shortened, so that the write itself takes a while too.
  SimOk(std::string("attach ") + kSerial + " chip=" + kFlash + " timing=realistic:0.2");
  SimOk(std::string("fill ") + kSerial + " 0xFF");
  CTarvik2Control control;
  ConnectControl(control, state);
  EventLoopInterface ui;
  OperationFlows flows(state, control, ui);
  std::vector<uint8_t> image = RandomBytes(kFlashSize, 9);
  flows.SetImage(image.data(), static_cast<int32_t>(image.size()));
  flows.SetPollInterval(std::chrono::milliseconds(10));  // the delay keeps its 2000 ms

  const auto started = EventLoopInterface::Clock::now();
  const OperationOutcome outcome = flows.Write();
  const auto took = EventLoopInterface::Clock::now() - started;
  ASSERT_TRUE(outcome.Succeeded()) << outcome.result;
  EXPECT_EQ(ChipBytes(0x7FF00, 256), std::vector<uint8_t>(image.end() - 256, image.end()));

  // The start delay and the worker: two waits, both in the loop.
  EXPECT_EQ(ui.waits, 2);
  EXPECT_GE(took, std::chrono::milliseconds(2000));
  // About 200 turns in the 2000 ms wait alone, more during the write; a loaded machine may
  // stretch the 10 ms sleeps, but a wait outside the loop would leave one gap of 2000 ms.
  const auto writing = std::count(ui.turnStatus.begin(), ui.turnStatus.end(), kStatusWriting);
  EXPECT_GE(writing, 50) << ui.turns.size() << " turns";
  EXPECT_LT(ui.LongestGap(), std::chrono::milliseconds(500));
  // Busy from before the first turn of the flow to after its outcome.
  EXPECT_EQ(ui.busyChanges, (std::vector<bool>{true, false}));
  EXPECT_EQ(ui.statusTexts.back(), kStatusWriteDone);
  EXPECT_EQ(ui.turnStatus.back(), kStatusWriteDone);
  // The position reported from the loop reaches the top of the range.
  ASSERT_FALSE(ui.progressPositions.empty());
  EXPECT_EQ(ui.progressPositions.back(), static_cast<int>(kFlashSize) - 1);
  EXPECT_GT(std::set<int>(ui.progressPositions.begin(), ui.progressPositions.end()).size(), 2u);
}

// ---- Flows that end before any operation runs ----

class FlowsWithoutAdapter : public ::testing::Test {
 protected:
  FlowsWithoutAdapter() {
    m_state.m_interface = kInterfaceSpi;
    MemoryDevice& part = m_state.m_currentSpiDevice;
    part.name = "FLASH-512K";
    part.deviceType = kDeviceFlash;
    part.memorySize = 0x80000;
    part.pageSize = 256;
    part.addressType = 3;
    part.eraseSetIndex = 1;
    m_state.m_currentEraseSet = EraseSet(0x20, 4, -1, -1, 0xD8, 64, 0xC7);
    // The legacy control: should anything run, its own failure would show.
    ConnectControl(m_control, m_state);
    m_flows.SetImage(m_image.data(), static_cast<int32_t>(m_image.size()));
    m_flows.SetEraseCommand(kEraseSer);
  }

  ProgramState m_state;
  CTarvikControl m_control;
  RecordingUserInterface m_ui;
  std::vector<uint8_t> m_image = std::vector<uint8_t>(0x80000, 0xFF);
  OperationFlows m_flows{m_state, m_control, m_ui};
};

TEST_F(FlowsWithoutAdapter, SectorErasesThatNeverStart) {
  struct Case {
    const char* what;
    SectorRangeSource::Choice choice;
    std::vector<SectorRange> ranges;
    ResultCode result;
  };
  const Case cases[] = {
      {"wholly beyond the end", SectorRangeSource::Choice::kOk, {{0x80000, 0x8FFFF}}, RC_SECTOR_RANGE_INVALID},
      {"shorter than a unit", SectorRangeSource::Choice::kOk, {{0x0, 0x7FF}}, RC_SECTOR_RANGE_INVALID},
      {"no ranges", SectorRangeSource::Choice::kOk, {}, RC_NO_SECTOR},
      {"cancelled", SectorRangeSource::Choice::kCancel, {{0x0, 0xFFF}}, RC_CANCELLED},
      {"dialog failed", SectorRangeSource::Choice::kFailed, {{0x0, 0xFFF}}, RC_UNDEFINED},
  };
  for (const Case& c : cases) {
    CountingRanges ranges(c.choice, c.ranges);
    m_flows.SetSectorRangeSource(&ranges);
    m_ui.messages.clear();
    m_ui.progressRangeCalls = 0;
    EXPECT_EQ(m_flows.RunSpiErase(), c.result) << c.what;
    EXPECT_EQ(m_ui.progressRangeCalls, 0) << c.what;
    EXPECT_EQ(m_control.m_sectorList, nullptr) << c.what;
  }
}

TEST_F(FlowsWithoutAdapter, EraseShowsTheBoxExceptForCancel) {
  CountingRanges beyond(SectorRangeSource::Choice::kOk, {{0x90000, 0x9FFFF}});
  m_flows.SetSectorRangeSource(&beyond);
  OperationOutcome outcome = m_flows.Erase();
  EXPECT_EQ(outcome.result, RC_SECTOR_RANGE_INVALID);
  ASSERT_EQ(m_ui.messages.size(), 1u);
  EXPECT_EQ(m_ui.messages[0].text, FormatResultCodeBox(RC_SECTOR_RANGE_INVALID));
  EXPECT_EQ(m_ui.statusTexts.back(), kStatusEraseFailed);

  CountingRanges cancel(SectorRangeSource::Choice::kCancel, {});
  m_flows.SetSectorRangeSource(&cancel);
  m_ui.messages.clear();
  outcome = m_flows.Erase();
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_TRUE(m_ui.messages.empty());
  EXPECT_EQ(m_ui.statusTexts.back(), "");
}

// A user interface that tries to start another flow from inside a progress report, as a
// second click during an operation would.
class ReenteringInterface : public RecordingUserInterface {
 public:
  void SetProgressPosition(int position) override {
    RecordingUserInterface::SetProgressPosition(position);
    if (flows && !inner) inner = std::make_unique<OperationOutcome>(flows->Read());
  }
  OperationFlows* flows = nullptr;
  std::unique_ptr<OperationOutcome> inner;
};

TEST(FlowsGuard, SecondFlowWhileOneRunsIsIgnored) {
  ProgramState state;
  state.m_interface = kInterfaceSpi;
  state.m_currentSpiDevice.memorySize = 4096;
  state.m_currentSpiDevice.pageSize = 256;
  CTarvikControl control;
  ConnectControl(control, state);
  ReenteringInterface ui;
  OperationFlows flows(state, control, ui);
  std::vector<uint8_t> image(4096, 0xFF);
  flows.SetImage(image.data(), 4096);
  ui.flows = &flows;
  flows.Read();
  ASSERT_NE(ui.inner, nullptr);
  EXPECT_TRUE(ui.inner->ignored);
  EXPECT_FALSE(flows.Running());
}

TEST(FlowsGuard, NoPartSelectedIsRefused) {
  ProgramState state;
  CTarvikControl control;
  ConnectControl(control, state);
  RecordingUserInterface ui;
  OperationFlows flows(state, control, ui);
  std::vector<uint8_t> image(16, 0xFF);
  flows.SetImage(image.data(), 16);
  EXPECT_EQ(flows.Write().result, RC_UNDEFINED);
  EXPECT_EQ(ui.progressRangeCalls, 0);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, FormatResultCodeBox(RC_UNDEFINED));
}

}  // namespace
}  // namespace chipwright
