// SPDX-License-Identifier: MIT
// The interrupt monitor through its C exports over the process-wide library and simulated
// adapters: which notification each report gives, when the monitor ends, and what
// tarvik2_get_interrupt copies.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tarvik2lib/Library.h"
#include "tarvik2lib/include/KORTARVIK2.h"
#include "tests/tarvik2lib/support/LibraryTestSupport.h"

namespace {

using namespace tarvik2::test_support;

struct Notification {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  bool operator==(const Notification& o) const {
    return std::tie(message, wParam, lParam) == std::tie(o.message, o.wParam, o.lParam);
  }
};

std::mutex g_mutex;
std::vector<Notification> g_seen;

void Collect(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  EXPECT_EQ(context, &g_seen);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_seen.push_back({message, wParam, lParam});
}

std::vector<Notification> Seen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_seen;
}

class InterruptMonitor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("KORTARVIK2_SIMULATE", "KT2-0MON00", 1);
    UsePrivateRuntimeFolder();
  }
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_seen.clear();
    }
    ASSERT_EQ(tarvik2_init(Collect, &g_seen), 0);
  }
  void TearDown() override {
    tarvik2_stop_interrupt(0);
    tarvik2_init(nullptr, nullptr);
  }
  void Attach(const std::string& config) {
    char reply[256];
    ASSERT_GT(tarvik2_sim_control(("attach " + config).c_str(), reply, sizeof reply), 0);
    ASSERT_STREQ(reply, "ok");
  }
  // A command block out without reading anything back: the adapter's reports of it go to
  // whoever reads the interrupt pipe, the monitor here.
  void SendLed() {
    std::vector<uint8_t> block = SingleCommandBlock(kOpLedControl, 1);
    ASSERT_EQ(RsBulkTransfer2(0, block.data(), static_cast<int32_t>(block.size()), nullptr, 0), 0);
  }
  void DrainResponse() {
    uint8_t response[16384];
    EXPECT_EQ(RsBulkTransfer2(0, nullptr, 0, response, sizeof response), 0);
  }
};

constexpr uint32_t kMessage = TARVIK2_INTERRUPT_MESSAGE;

TEST(InterruptMonitorTable, FirstReportedBitDecides) {
  struct Case {
    uint8_t byte0, byte1;
    intptr_t notification;
  } cases[] = {
      {0x80, 0, 0x10000},   {0xFF, 1, 0x10000},  {0x40, 0, 0x20000},  {0x60, 0, 0x20000},
      {0x20, 0, 0x40000},   {0x10, 0, 0x80000},  {0x11, 0, 0x80000},  {0x08, 0, 0x100000},
      {0x04, 0, 0x200000},  {0x05, 0, 0x200000}, {0x01, 0, 0x400000}, {0x00, 1, 0x800000},
      {0x01, 1, 0x400000},  {0x02, 0, 0},        {0x00, 0, 0},        {0x02, 2, 0},
  };
  for (const Case& c : cases) {
    uint8_t report[32] = {c.byte0, c.byte1};
    EXPECT_EQ(tarvik2::Library::MonitorNotification(report), c.notification)
        << int(c.byte0) << " " << int(c.byte1);
  }
}

TEST_F(InterruptMonitor, AProgramEndWithDataKeepsTheMonitorRunning) {
  Attach("KT2-0MON01 chip=W25Q32JV");
  ASSERT_EQ(tarvik2_start_interrupt(0), 0);
  EXPECT_EQ(tarvik2_start_interrupt(0), TARVIK2_E_MONITOR_RUNNING);
  SendLed();
  ASSERT_TRUE(WaitUntil([] { return !Seen().empty(); }));
  // One report: bits 4 and 0; only the program's end is reported.
  EXPECT_EQ(Seen()[0], (Notification{kMessage, 0, 0x80000}));
  uint8_t report[40];
  std::memset(report, 0xEE, sizeof report);
  EXPECT_EQ(tarvik2_get_interrupt(report, 40), 0);
  EXPECT_EQ(report[0], 0x11);
  EXPECT_EQ(report[32], 0xEE);  // 32 bytes at most
  DrainResponse();
  // Still running: a second program is reported as well.
  EXPECT_EQ(tarvik2_start_interrupt(0), TARVIK2_E_MONITOR_RUNNING);
  SendLed();
  ASSERT_TRUE(WaitUntil([] { return Seen().size() >= 2; }));
  EXPECT_EQ(Seen()[1], (Notification{kMessage, 0, 0x80000}));
  DrainResponse();
  EXPECT_EQ(tarvik2_stop_interrupt(0), 0);
  // Stopped: a new monitor can start.
  EXPECT_EQ(tarvik2_start_interrupt(0), 0);
  EXPECT_EQ(tarvik2_stop_interrupt(0), 0);
  EXPECT_EQ(tarvik2_stop_interrupt(0), 0);
}

// A command export on a unit whose monitor runs may lose its reports to the monitor: it then
// ends after the control time-out with its failure instead of waiting for ever, and once the
// monitor is stopped the unit's exports work as before.
TEST_F(InterruptMonitor, ACommandExportBesideTheMonitorEndsEvenWhenTheMonitorTakesItsReports) {
  Attach("KT2-0MON05 chip=W25Q32JV");
  ASSERT_EQ(tarvik2_start_interrupt(0), 0);
  const int32_t result = tarvik2_i2c_pullup(0, 1);
  EXPECT_TRUE(result == 0 || result == TARVIK2_E_BULK_READ || result == TARVIK2_E_REPORT) << result;
  EXPECT_FALSE(Seen().empty()) << "the monitor saw none of the export's reports";
  EXPECT_EQ(tarvik2_stop_interrupt(0), 0);
  // Whatever the adapter still holds of that exchange is cleared by a reset of its code.
  EXPECT_EQ(tarvik2_reset_code(0, 1000), 0);
  EXPECT_EQ(tarvik2_i2c_pullup(0, 1), 0);
}

TEST_F(InterruptMonitor, AnAlertEndsTheMonitor) {
  Attach("KT2-0MON02 chip=W25Q32JV fault=end-bits:0x80");
  ASSERT_EQ(tarvik2_start_interrupt(0), 0);
  SendLed();
  ASSERT_TRUE(WaitUntil([] { return !Seen().empty(); }));
  EXPECT_EQ(Seen()[0], (Notification{kMessage, 0, 0x10000}));
  DrainResponse();
  // The monitor ended by itself, so the unit takes a new one.
  ASSERT_TRUE(WaitUntil([] { return tarvik2_start_interrupt(0) == 0; }));
  EXPECT_EQ(tarvik2_stop_interrupt(0), 0);
}

TEST_F(InterruptMonitor, AnAlertSeenByAnExchangeIsNotifiedByTheNextStart) {
  Attach("KT2-0MON03 chip=W25Q32JV fault=end-bits:0x80");
  // The exchange follows the reports itself and notes the alert.
  tarvik2_reset(0);
  EXPECT_EQ(tarvik2_start_interrupt(0), 0);
  ASSERT_EQ(Seen().size(), 1u);
  EXPECT_EQ(Seen()[0], (Notification{kMessage, 0, 0x10000}));
  // The alert is taken: this start starts a monitor.
  EXPECT_EQ(tarvik2_start_interrupt(0), 0);
  EXPECT_EQ(tarvik2_start_interrupt(0), TARVIK2_E_MONITOR_RUNNING);
}

TEST_F(InterruptMonitor, GetInterruptCopiesAtMostItsLength) {
  EXPECT_EQ(tarvik2_get_interrupt(nullptr, 32), -1);
  uint8_t four[8];
  std::memset(four, 0xEE, sizeof four);
  EXPECT_EQ(tarvik2_get_interrupt(four, 4), 0);
  EXPECT_EQ(four[4], 0xEE);
  // The length is its low 8 bits.
  std::memset(four, 0xEE, sizeof four);
  EXPECT_EQ(tarvik2_get_interrupt(four, 0x102), 0);
  EXPECT_EQ(four[2], 0xEE);
}

TEST_F(InterruptMonitor, WithoutAdapterTheMonitorEndsQuietly) {
  Attach("KT2-0MON04 chip=W25Q32JV");
  EXPECT_EQ(tarvik2_start_interrupt(9), 0);
  EXPECT_TRUE(WaitUntil([] { return tarvik2_start_interrupt(9) == 0 &&
                                    tarvik2_stop_interrupt(9) == 0; }, 20000));
  EXPECT_TRUE(Seen().empty());
}

}  // namespace
