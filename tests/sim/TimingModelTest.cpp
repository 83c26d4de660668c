// SPDX-License-Identifier: MIT
// The realistic timing model's arithmetic: the clock the adapter really runs, bus time per
// byte and line count, USB time per bulk block, and the datasheet times a part gets with
// typical or maximum timing.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "sim/chips/SimConfig.h"
#include "sim/tarvik2/BusTiming.h"
#include "tests/sim/SimHarness.h"

namespace {

using sim::bus_timing::SpiActualHz;
using sim::bus_timing::SpiTransferMicros;
using sim::bus_timing::UsbBulkMicros;

TEST(TimingModel, ClockIsTheBaseClockOverAWholeDivider) {
  struct Case {
    uint32_t requested, actual;
  } cases[] = {
      {50000000, 48000000},  // above the base clock: divider 1
      {48000000, 48000000},
      {30000000, 24000000},  // 48/30 rounds up to 2
      {20000000, 16000000},  // 48/20 rounds up to 3
      {7000000, 6857142},    // 48/7 rounds up to 7: 6.857 MHz
      {1000000, 1000000},    // divider 48 exactly
  };
  for (const Case& c : cases) EXPECT_EQ(SpiActualHz(c.requested), c.actual) << c.requested;
  EXPECT_EQ(SpiActualHz(0), 0u);
}

TEST(TimingModel, TransferTimeIsBitsOverLinesAndRealClock) {
  // 256 bytes = 2048 clocks on one line at 48 MHz: 42.667 us; 1024 clocks on two, 512 on four.
  EXPECT_NEAR(SpiTransferMicros(256, 1, 50000000), 2048.0 / 48, 1e-9);
  EXPECT_NEAR(SpiTransferMicros(256, 2, 50000000), 1024.0 / 48, 1e-9);
  EXPECT_NEAR(SpiTransferMicros(256, 4, 50000000), 512.0 / 48, 1e-9);
  // The 4-byte opcode-and-address phase of a 6Bh read stays on one line: 32 clocks.
  EXPECT_NEAR(SpiTransferMicros(4, 1, 50000000), 32.0 / 48, 1e-9);
  // A 4 MiB chip on four lines at 50 MHz asked: 2 * 4194304 clocks at 48 MHz = 174.763 ms,
  // not the 167.772 ms that the requested clock would give.
  EXPECT_NEAR(SpiTransferMicros(4194304, 4, 50000000), 174762.6667, 1e-3);
  // 20 MHz asked runs at 16 MHz: a byte on one line takes 0.5 us.
  EXPECT_NEAR(SpiTransferMicros(1, 1, 20000000), 0.5, 1e-12);
}

TEST(TimingModel, UsbBlockTimeIsWholePacketsOfTheMicroframe) {
  // 512-byte packets, ten to a 125 us microframe: 12.5 us each.
  struct Case {
    std::size_t bytes;
    double micros;
  } cases[] = {
      {0, 12.5},      // an empty transfer still takes one packet's slot
      {1, 12.5},
      {512, 12.5},
      {513, 25},
      {5120, 125},    // one microframe
      {16352, 400},   // a full response block: 31.9 packets, so 32
      {16384, 400},   // a command block: 32 packets
      {16385, 412.5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(UsbBulkMicros(c.bytes), c.micros) << c.bytes;
  // A megabyte of full command blocks: 64 blocks of 400 us, 25.6 ms, 40.96 MB/s.
  EXPECT_DOUBLE_EQ(64 * UsbBulkMicros(16384), 25600);
}

// A program that never touches the bus is bound by the link alone: its command blocks in
// and its response blocks out, one after the other, at realistic:20 so that the time is
// far above what the host and the simulator spend themselves.
TEST(TimingModel, AProgramWithoutBusWorkTakesTheUsbTimeOfItsBlocks) {
  simtest::Host host("KT-USB chip=none timing=realistic:20");
  ASSERT_TRUE(host.device);
  simtest::Program program;
  // 32744 LED commands of 4 bytes and the end: 130980 bytes of code, 9 command blocks of
  // 16372 payload bytes. Their 8-byte answers: 261960 bytes, 16 full response blocks of
  // 16344 payload bytes and a 17th of 8 + 456 bytes.
  for (int i = 0; i < 32744; ++i) program.Add(0x82, 0);
  program.End();
  ASSERT_EQ(program.Blocks().size(), 9u);
  const auto start = std::chrono::steady_clock::now();
  simtest::RunOutcome out = simtest::RunProgram(host, program);
  const double elapsedMicros =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(out.ended);
  ASSERT_EQ(out.blocks.size(), 17u);
  EXPECT_EQ(out.blocks.back().size(), 464u);
  // 9 x 400 us in, 16 x 400 us + 12.5 us out: 10012.5 us, times 20.
  EXPECT_GE(elapsedMicros, 10012.5 * 20);
}

// A status wait polls once at once, then once after each interval, and ends at the first
// poll that finds the part ready: so the datasheet time rounds up to a whole number of
// intervals. With the part's time counted on the firmware's own time line the count of polls
// is exact, however loaded the machine; realistic:0.1 keeps the test short and does not
// change the count.
TEST(TimingModel, StatusWaitsEndAtTheFirstPollAfterTheDatasheetTime) {
  struct Case {
    const char* what;
    simtest::Bytes command;
    uint32_t pollLimit;
    uint16_t intervalMs;
    uint32_t polls;
  } cases[] = {
      // tSE 45 ms: busy at 0, 10, ..., 40 ms, ready at 50 ms, the sixth poll.
      {"4 KiB sector erase", {0x20, 0x01, 0x00, 0x00}, 40000, 10, 6},
      // tBE1 120 ms: ready at the poll of 120 ms, the thirteenth.
      {"32 KiB block erase", {0x52, 0x01, 0x00, 0x00}, 40000, 10, 13},
      // tBE2 150 ms: the sixteenth.
      {"64 KiB block erase", {0xD8, 0x01, 0x00, 0x00}, 40000, 10, 16},
      // tPP 0.4 ms of the JV parts, polled every 1 ms: the second poll.
      {"page program", {0x02, 0x00, 0x10, 0x00, 0x5A, 0xA5}, 50, 1, 2},
  };
  simtest::Host host("KT-POLL chip=W25Q32JV-IQ timing=realistic:0.1");
  ASSERT_TRUE(host.device);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    simtest::Program program;
    program.Mode(0);
    program.Power(true);
    program.Spi({0x06}, 0);  // WREN
    program.Spi(c.command, 0);
    const uint16_t wait = program.WaitStatus(0x05, c.pollLimit, c.intervalMs);
    program.Power(false);
    program.End();
    const std::vector<simtest::Response> responses = simtest::RunAndParse(host, program);
    const simtest::Response* poll = simtest::FindResponse(responses, wait);
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->status, 0);
    ASSERT_GE(poll->fields.size(), 4u);
    EXPECT_EQ(simtest::Be32(poll->fields, 0), c.polls);
  }
}

std::map<uint8_t, sim::Micros> EraseTimes(const sim::ChipFacts& facts) {
  std::map<uint8_t, sim::Micros> times;
  for (const auto& e : facts.erases) times[e.opcode] = e.duration;
  return times;
}

sim::AdapterConfig Adapter(const std::string& text) {
  std::string error;
  auto config = sim::ParseSimConfig(text, &error);
  EXPECT_TRUE(config) << error;
  if (!config || config->adapters.empty()) return {};
  return config->adapters.front();
}

TEST(TimingModel, JvPartsTakeTheirDatasheetTypicalTimes) {
  sim::AdapterConfig a = Adapter("KT1 chip=W25Q32JV-IQ timing=realistic");
  EXPECT_FALSE(a.maximumTimes);
  EXPECT_EQ(a.chip.pageProgram, 400);
  auto erase = EraseTimes(a.chip);
  EXPECT_EQ(erase[0x20], 45000);
  EXPECT_EQ(erase[0x52], 120000);
  EXPECT_EQ(erase[0xD8], 150000);
  EXPECT_EQ(erase[0xC7], 10000000);  // 4 MiB: 10 s
  // A part of the older generation keeps its 0.7 ms page program.
  EXPECT_EQ(Adapter("KT1 chip=W25Q32FV timing=realistic").chip.pageProgram, 700);
}

TEST(TimingModel, MaximumTimingTakesTheDatasheetMaximum) {
  // The chip option may come before or after the timing option.
  for (const char* text : {"KT1 chip=W25Q128JV-IQ timing=realistic-max",
                           "KT1 timing=realistic-max:0.5 chip=W25Q128JV-IQ"}) {
    sim::AdapterConfig a = Adapter(text);
    EXPECT_TRUE(a.realistic) << text;
    EXPECT_TRUE(a.maximumTimes) << text;
    EXPECT_EQ(a.chip.pageProgram, 3000) << text;
    EXPECT_EQ(a.chip.statusWrite, 15000) << text;
    auto erase = EraseTimes(a.chip);
    EXPECT_EQ(erase[0x20], 400000) << text;
    EXPECT_EQ(erase[0x52], 1600000) << text;
    EXPECT_EQ(erase[0xD8], 2000000) << text;
    EXPECT_EQ(erase[0xC7], 200000000) << text;  // 16 MiB: 200 s
    EXPECT_EQ(erase[0x60], 200000000) << text;
  }
  EXPECT_DOUBLE_EQ(Adapter("KT1 timing=realistic-max:0.5 chip=W25Q128JV-IQ").timeScale, 0.5);
  // A time set by a chip option is the user's and stays.
  EXPECT_EQ(Adapter("KT1 chip=spi-flash:size=1M,program-us=900 timing=realistic-max")
                .chip.pageProgram,
            900);
  // The last timing option holds.
  sim::AdapterConfig back = Adapter("KT1 chip=W25Q32JV timing=realistic-max timing=instant");
  EXPECT_FALSE(back.realistic);
  EXPECT_EQ(back.chip.pageProgram, 400);
  std::string error;
  EXPECT_FALSE(sim::ParseSimConfig("KT1 timing=realistic-maximum", &error));
  EXPECT_NE(error.find("realistic-max"), std::string::npos) << error;
}

}  // namespace
