// SPDX-License-Identifier: MIT
// The vendor control requests of the tarvik2_ exports and the code reset, through the C
// exports of the library's real code over the simulator.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tarvik2lib/Library.h"
#include "tarvik2lib/include/KORTARVIK2.h"
#include "tests/tarvik2lib/support/LibraryTestSupport.h"
#include "wire/Tarvik2Wire.h"

namespace {

using namespace tarvik2::test_support;

std::vector<uint8_t> SetupBytes(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// The last control request the library started.
SentRequest LastControl(const ProbeLog& probe) {
  std::vector<SentRequest> sent = probe.Requests();
  for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
    if (it->type == chipwright::transport::usb::EndpointType::Control) return *it;
  }
  ADD_FAILURE() << "no control request was sent";
  return {};
}

TEST(ControlRequests, ProcessorMemoryAddressGoesMostSignificantByteFirst) {
  auto probe = std::make_shared<ProbeLog>();
  auto library = MakeLibrary("KT2-0CPUM1", "", probe);
  const uint8_t pattern[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(library->VendorRequestOut(0, 0x84, 0x0020, 0x0001, 16, pattern), 0);
  EXPECT_EQ(LastControl(*probe).setup,
            SetupBytes({0x40, 0x84, 0x20, 0x00, 0x01, 0x00, 0x10, 0x00}));

  uint8_t back[16] = {};
  chipwright::wire::AddressWords words = chipwright::wire::CpuMemoryAddressWords(0x20000100);
  ASSERT_EQ(library->VendorRequestIn(0, 0x83, words.value, words.index, 16, back, 16), 0);
  EXPECT_EQ(LastControl(*probe).setup,
            SetupBytes({0xC0, 0x83, 0x20, 0x00, 0x01, 0x00, 0x10, 0x00}));
  EXPECT_EQ(0, std::memcmp(back, pattern, sizeof back));
}

TEST(ControlRequests, MemoryRequestOfLengthZeroHasNoDataStage) {
  auto probe = std::make_shared<ProbeLog>();
  auto library = MakeLibrary("KT2-0ZEROL", "", probe);
  EXPECT_EQ(library->VendorRequestIn(0, 0x81, 0x0010, 0, 0, nullptr, 0), 0);
  SentRequest sent = LastControl(*probe);
  EXPECT_EQ(sent.setup, SetupBytes({0xC0, 0x81, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(sent.length, 0u);
}

TEST(ControlRequests, RequestsThatCannotStartReportMinusThree) {
  auto probe = std::make_shared<ProbeLog>();
  auto library = MakeLibrary("KT2-0REFUS", "", probe);
  probe->refusedRequest = 0x41;
  uint8_t state[8];
  std::memset(state, 0xEE, sizeof state);
  EXPECT_EQ(library->VendorRequestIn(0, 0x41, 0, 0, 8, state, 8), tarvik2::kControlFailed);
  for (uint8_t b : state) EXPECT_EQ(b, 0);
}

TEST(CodeReset, ConfirmedResetIsZero) {
  auto library = MakeLibrary("KT2-0RESET");
  uint64_t threads = library->BackgroundThreadsStarted();
  EXPECT_EQ(library->ResetCode(0, 1000), 0);
  EXPECT_EQ(library->BackgroundThreadsStarted() - threads, 1u);
  EXPECT_EQ(SimStat("KT2-0RESET", "control-0x01"), 1);
  EXPECT_GE(SimStat("KT2-0RESET", "control-0x49"), 1);
}

TEST(CodeReset, WithoutAdapterFailsWithoutAThread) {
  auto library = MakeLibrary("KT2-0RNOAD");
  uint64_t threads = library->BackgroundThreadsStarted();
  EXPECT_EQ(library->ResetCode(9, 100), -1);
  EXPECT_EQ(library->BackgroundThreadsStarted(), threads);
}

TEST(CodeReset, FailingStatusRequestsDoNotConfirmTheReset) {
  auto probe = std::make_shared<ProbeLog>();
  auto library = MakeLibrary("KT2-0RFAIL", "", probe);
  probe->refusedRequest = 0x49;
  EXPECT_EQ(library->ResetCode(0, 100), tarvik2::kResetNotConfirmed);
  // Later calls own their own wait; an earlier thread that is still polling touches none.
  probe->refusedRequest = -1;
  EXPECT_EQ(library->ResetCode(0, 1000), 0);
}

// ---- The same through the C exports of the process-wide library ----

class Exports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process-wide library starts on the simulator; each test attaches its hardware.
    setenv("KORTARVIK2_SIMULATE", "KT2-0EXPRT", 1);
    UsePrivateRuntimeFolder();
  }
};

TEST_F(Exports, RecordsAreCopiedAndNullPointersAreAllowed) {
  char reply[128];
  ASSERT_GT(tarvik2_sim_control("attach KT2-0EXP01", reply, sizeof reply), 0);
  ASSERT_STREQ(reply, "ok");

  EXPECT_EQ(tarvik2_get_state_device(0, nullptr), 0);
  EXPECT_EQ(SimStat("KT2-0EXP01", "control-0x41"), 1);

  uint8_t status[4];
  std::memset(status, 0xEE, sizeof status);
  EXPECT_EQ(tarvik2_get_reset_status(0, status), 0);
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(status[1], 0xEE);  // exactly one byte written
  EXPECT_EQ(status[3], 0xEE);

  uint8_t version[16] = {};
  EXPECT_EQ(tarvik2_get_version_fw(0, version), 0);
  EXPECT_EQ(SimStat("KT2-0EXP01", "control-0x45"), 1);

  const uint8_t data[4] = {0xA5, 0x5A, 0x01, 0x02};
  uint8_t back[4] = {};
  EXPECT_EQ(tarvik2_write_eeprom(0, 0x10, 4, data), 0);
  EXPECT_EQ(tarvik2_read_eeprom(0, 0x10, 4, back), 0);
  EXPECT_EQ(0, std::memcmp(back, data, 4));
  EXPECT_EQ(tarvik2_write_pld(0, 0x20, 4, data), 0);
  EXPECT_EQ(tarvik2_read_pld(0, 0x20, 4, back), 0);
  EXPECT_EQ(0, std::memcmp(back, data, 4));
  EXPECT_EQ(tarvik2_write_cpu_memory(0, 0x20000040u, 4, data), 0);
  std::memset(back, 0, sizeof back);
  EXPECT_EQ(tarvik2_read_cpu_memory(0, 0x20000040u, 4, back), 0);
  EXPECT_EQ(0, std::memcmp(back, data, 4));

  // Missing data are not made up: nothing is sent.
  long long before = SimStat("KT2-0EXP01", "control-0x82");
  EXPECT_EQ(tarvik2_write_eeprom(0, 0, 4, nullptr), -3);
  EXPECT_EQ(tarvik2_execute_code(0, nullptr), -3);
  EXPECT_EQ(SimStat("KT2-0EXP01", "control-0x82"), before);

  EXPECT_EQ(tarvik2_get_state_device(7, nullptr), -1);
  EXPECT_EQ(tarvik2_reset_code(0, 1000), 0);
  EXPECT_EQ(tarvik2_init(nullptr, nullptr), 0);
}

TEST_F(Exports, ProcessorMemoryExportsPutTheAddressMostSignificantByteFirst) {
  char reply[32];
  ASSERT_GT(tarvik2_sim_control("attach KT2-0EXP03", reply, sizeof reply), 0);
  // Setup bytes 2-5 = 20 00 01 00 are wValue 0x0020 and wIndex 0x0001 on the wire.
  const uint8_t pattern[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                               0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};
  ASSERT_EQ(RsControlTransfer(0, 0x40, 0x84, 0x0020, 0x0001, 16, const_cast<uint8_t*>(pattern)), 0);
  uint8_t back[16] = {};
  ASSERT_EQ(tarvik2_read_cpu_memory(0, 0x20000100u, 16, back), 0);
  EXPECT_EQ(0, std::memcmp(back, pattern, sizeof back));

  const uint8_t other[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  ASSERT_EQ(tarvik2_write_cpu_memory(0, 0x20000204u, 4, other), 0);
  uint8_t raw[4] = {};
  ASSERT_EQ(RsControlTransfer(0, 0xC0, 0x83, 0x0020, 0x0402, 4, raw), 0);
  EXPECT_EQ(0, std::memcmp(raw, other, sizeof raw));
}

TEST_F(Exports, UnitArgumentIsItsLowByte) {
  char reply[32];
  ASSERT_GT(tarvik2_sim_control("attach KT2-0EXP02", reply, sizeof reply), 0);
  EXPECT_EQ(tarvik2_get_state_device(0x100, nullptr), 0);  // unit 0
  EXPECT_EQ(tarvik2_get_state_device(0x101, nullptr), -1);  // unit 1
}

TEST_F(Exports, SimulatorControlReplyIsCutAndTerminated) {
  char reply[4];
  int32_t length = tarvik2_sim_control("list", reply, sizeof reply);
  EXPECT_GE(length, 4);
  EXPECT_EQ(std::strlen(reply), 3u);
  EXPECT_EQ(tarvik2_sim_control(nullptr, reply, sizeof reply), -1);
  EXPECT_GT(tarvik2_sim_control("list", nullptr, 0), 0);
}

}  // namespace
