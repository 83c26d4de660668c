// SPDX-License-Identifier: MIT
// Many threads on several simulated units at once: control requests, bulk exchanges,
// interrupt reads, cancels, locks, resets and serial numbers, for a few seconds. Nothing may
// deadlock or crash, and every call may only return one of its documented results.
// The same program is also built with ThreadSanitizer (see CMakeLists.txt).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarvik2lib/Library.h"
#include "tests/tarvik2lib/support/LibraryTestSupport.h"

namespace {

using tarvik2::Library;
using tarvik2::WaitKind;
using namespace tarvik2::test_support;
using Clock = std::chrono::steady_clock;

// Results seen per kind of call.
class Tally {
 public:
  void Note(const std::string& call, int32_t result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_results[call][result];
  }
  std::map<std::string, std::map<int32_t, long>> Results() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_results;
  }

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::map<int32_t, long>> m_results;
};

int StressSeconds() {
  const char* text = std::getenv("TARVIK2_STRESS_SECONDS");
  int seconds = text ? std::atoi(text) : 3;
  return seconds > 0 ? seconds : 3;
}

TEST(Stress, ManyThreadsOnSeveralUnits) {
  // Units 0 and 3 share the first adapter; units 1 and 2 have one each; unit 9 has none.
  auto library = MakeLibrary(
      "KT2-0A0001; KT2-0A0002; KT2-0A0003",
      UnitIdSettings({{1, "A0002"}, {2, "KT2-0A0003"}, {3, "A0001"}}));
  ASSERT_EQ(library->DeviceOrdinal(1), 1);
  ASSERT_EQ(library->DeviceOrdinal(2), 2);
  ASSERT_EQ(library->DeviceOrdinal(3), 0);

  const std::array<uint8_t, 3> units = {1, 2, 3};
  const std::map<uint8_t, std::string> suffix = {{0, "A0001"}, {1, "A0002"}, {2, "A0003"},
                                                 {3, "A0001"}};
  Tally tally;
  std::atomic<bool> stop{false};
  std::atomic<int> bulkRunning{0};
  std::vector<std::thread> workers;
  auto loop = [&](std::function<void()> body) {
    workers.emplace_back([&stop, body] {
      while (!stop) body();
    });
  };

  for (uint8_t unit : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(3)}) {
    loop([&, unit] {
      uint8_t state[8];
      tally.Note("state", library->VendorRequestIn(unit, 0x41, 0, 0, 8, state, 8));
    });
    loop([&, unit] {
      uint8_t buffer[8];
      tally.Note("raw-control", library->ControlTransfer(unit, 0xC0, 0x42, 0, 0, 8, buffer));
    });
    loop([&, unit] {
      char serial[8];
      int32_t result = library->GetSerial(unit, sizeof serial, serial);
      if (result == 0 && std::string(serial, 5) != suffix.at(unit)) result = 1000;
      tally.Note("serial", result);
    });
    loop([&, unit] {
      int32_t result = library->Lock(unit);
      tally.Note("lock", result);
      if (result == 0) tally.Note("unlock", library->Unlock(unit));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  // One bulk exchange at a time per adapter, so that every response finds its reader.
  for (uint8_t unit : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
    ++bulkRunning;
    workers.emplace_back([&, unit] {
      std::vector<uint8_t> block = SingleCommandBlock(kOpLedControl, unit);
      std::vector<uint8_t> in(16384);
      while (!stop) {
        int32_t result = library->BulkTransfer2(unit, block.data(), 16, in.data(), 16384);
        if (result == 0 && (in[0] != 0xDB || in[10] != kOpLedControl)) result = 1000;
        tally.Note("bulk-exchange", result);
      }
      --bulkRunning;
    });
  }
  for (uint8_t unit : units) {
    loop([&, unit] {
      uint8_t report[32];
      tally.Note("interrupt", library->InterruptTransfer(unit, report, 32, 50, true));
    });
  }
  // Interrupt reads of unit 0's adapter, through unit 0 itself.
  loop([&] {
    uint8_t report[32];
    tally.Note("interrupt", library->InterruptTransfer(0, report, 32, 50, true));
  });
  loop([&] {
    tally.Note("reset", library->ResetCode(1, 50));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  loop([&] {
    uint8_t buffer[8];
    tally.Note("absent-control", library->ControlTransfer(9, 0xC0, 0x41, 0, 0, 8, buffer));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  workers.emplace_back([&] {
    // A transfer that retries for a unit without adapter holds the unit table meanwhile.
    uint8_t buffer[32];
    tally.Note("absent-bulk", library->BulkTransfer2(9, nullptr, 0, buffer, sizeof buffer));
  });
  // Cancels keep coming until every bulk exchange has ended.
  std::thread canceller([&] {
    while (!stop || bulkRunning > 0) {
      for (uint8_t unit = 0; unit < 4; ++unit) {
        tally.Note("cancel", library->CancelWait(unit, WaitKind::BulkIn));
        tally.Note("cancel", library->CancelWait(unit, WaitKind::BulkOut));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(stop ? 1 : 7));
    }
  });

  std::this_thread::sleep_for(std::chrono::seconds(StressSeconds()));
  stop = true;

  // No thread may hang: give them a generous time to see the stop.
  std::atomic<bool> joined{false};
  std::thread watchdog([&] {
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!joined) {
      if (Clock::now() > deadline) {
        std::fprintf(stderr, "stress: threads did not end within 60 s (deadlock?)\n");
        std::abort();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  for (std::thread& t : workers) t.join();
  canceller.join();
  joined = true;
  watchdog.join();

  const std::map<std::string, std::set<int32_t>> allowed = {
      {"state", {0}},
      {"raw-control", {0}},
      {"serial", {0}},
      {"lock", {0, 1, 4}},
      {"unlock", {0}},
      // A cancelled write ends with -4, a cancelled read with -5 (its response stays in the
      // adapter); a reset may throw a command or its response away, and a cancel then ends
      // the wait as well.
      {"bulk-exchange", {0, -4, -5}},
      {"interrupt", {0, -8}},
      {"reset", {0, 258}},
      {"absent-control", {-1}},
      {"absent-bulk", {-1}},
      {"cancel", {0}},
  };
  auto results = tally.Results();
  for (const auto& [call, counts] : results) {
    ASSERT_TRUE(allowed.count(call)) << call;
    for (const auto& [result, count] : counts) {
      EXPECT_TRUE(allowed.at(call).count(result))
          << call << " returned " << result << " (" << count << " times)";
    }
  }
  for (const char* call : {"state", "raw-control", "serial", "lock", "bulk-exchange",
                           "interrupt", "reset", "absent-control", "absent-bulk"}) {
    ASSERT_TRUE(results.count(call)) << call << " never ran";
    long total = 0;
    for (const auto& [result, count] : results[call]) total += count;
    std::printf("%-15s %7ld calls:", call, total);
    for (const auto& [result, count] : results[call]) std::printf(" %d x%ld", result, count);
    std::printf("\n");
  }

  // Under contention a kind of call may lose every race on a busy machine; with nothing
  // else running, each must succeed on every unit that has an adapter.
  for (uint8_t unit : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(3)}) {
    SCOPED_TRACE(static_cast<int>(unit));
    uint8_t state[8];
    EXPECT_EQ(library->VendorRequestIn(unit, 0x41, 0, 0, 8, state, 8), 0);
    uint8_t buffer[8];
    EXPECT_EQ(library->ControlTransfer(unit, 0xC0, 0x42, 0, 0, 8, buffer), 0);
    char serial[8] = {};
    EXPECT_EQ(library->GetSerial(unit, sizeof serial, serial), 0);
    EXPECT_EQ(std::string(serial, 5), suffix.at(unit));
    ASSERT_EQ(library->Lock(unit), 0);
    EXPECT_EQ(library->Unlock(unit), 0);
    // Responses of exchanges cancelled above may still wait in the adapter; a reset clears
    // them.
    EXPECT_EQ(library->ResetCode(unit, 50), 0);
    std::vector<uint8_t> block = SingleCommandBlock(kOpLedControl, unit);
    std::vector<uint8_t> in(16384);
    EXPECT_EQ(library->BulkTransfer2(unit, block.data(), 16, in.data(), 16384), 0);
    EXPECT_EQ(in[0], 0xDB);
    EXPECT_EQ(in[10], kOpLedControl);
  }
}

}  // namespace
