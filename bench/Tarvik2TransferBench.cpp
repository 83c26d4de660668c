// SPDX-License-Identifier: MIT
// Host cost of the library's transfer path on the simulated adapter, and what the
// enumeration that every transfer of a closed unit makes costs.
//
//   bench_tarvik2_transfer                       simulator only; libusb on this machine's bus
//   umockdev-wrapper bench_tarvik2_transfer      also libusb with one adapter on an emulated
//                                                bus (speed figures of that path are
//                                                meaningless: the emulation spins)
#include <benchmark/benchmark.h>

#include "PrivateFolders.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/UserSettings.h"
#include "tarvik2lib/Library.h"
#include "tarvik2lib/TransportChoice.h"
#include "transport/libusb/LibusbTransport.h"
#ifdef TARVIK2_BENCH_WITH_EMULATED_BUS
#include "testbed/EmulatedUsbBus.h"
#endif

namespace {

constexpr std::size_t kBlock = 16384;
constexpr uint8_t kOpLedControl = 0x82;

// One command block of the library's own form with a single LED command, padded to a full
// block, so that each exchange moves 16384 bytes out.
std::vector<uint8_t> FullCommandBlock() {
  std::vector<uint8_t> block(kBlock, 0);
  block[0] = 0xDA;
  block[2] = 0x00;
  block[3] = 0x04;
  block[7] = 0x04;
  block[11] = 1;
  block[13] = 1;
  block[14] = kOpLedControl;
  block[15] = 1;
  return block;
}

// Nanoseconds of one memcpy of 16384 bytes, for the ratio counters.
double MemcpyNanoseconds() {
  static const double ns = [] {
    std::vector<uint8_t> from(kBlock, 0x5A), to(kBlock);
    constexpr int kRounds = 20000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      std::memcpy(to.data(), from.data(), kBlock);
      benchmark::DoNotOptimize(to.data());
      benchmark::ClobberMemory();
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / kRounds;
  }();
  return ns;
}

tarvik2::Library& SimulatedLibrary() {
  static std::unique_ptr<tarvik2::Library> library = [] {
    std::string error;
    auto transport = tarvik2::CreateSimulatorTransport("KT2-0BENCH", &error);
    if (!transport) std::abort();
    return std::make_unique<tarvik2::Library>(platform::UserSettings::FromText(""),
                                              std::move(transport));
  }();
  return *library;
}

void SetRatioCounters(benchmark::State& state, uint64_t enumerationsBefore,
                      const tarvik2::Library& library, double callsPerIteration) {
  double iterations = static_cast<double>(state.iterations());
  state.counters["enumerations_per_call"] =
      static_cast<double>(library.EnumerationCount() - enumerationsBefore) /
      (iterations * callsPerIteration);
  state.counters["memcpy16k_ns"] = MemcpyNanoseconds();
}

void BM_Memcpy16384(benchmark::State& state) {
  std::vector<uint8_t> from(kBlock, 0x5A), to(kBlock);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBlock);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_Memcpy16384);

// One 16384-byte command block out and its response block in: one RsBulkTransfer2 of two
// bulk requests in the whole frame (sweep, open, busy bit, requests, waits, sweep).
void BM_BulkExchange16384(benchmark::State& state) {
  tarvik2::Library& library = SimulatedLibrary();
  std::vector<uint8_t> block = FullCommandBlock();
  std::vector<uint8_t> in(kBlock);
  uint64_t enumerations = library.EnumerationCount();
  uint8_t report[32];
  std::chrono::steady_clock::duration exchanging{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int32_t exchanged = library.BulkTransfer2(0, block.data(), kBlock, in.data(), kBlock);
    exchanging += std::chrono::steady_clock::now() - start;
    // The adapter's report of the command is taken off the interrupt pipe, as the program
    // does; otherwise its report queue fills and it stops.
    state.PauseTiming();
    int32_t reported = library.InterruptTransfer(0, report, 32, 2000, true);
    state.ResumeTiming();
    if (exchanged != 0 || reported != 0) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  double perIteration = std::chrono::duration<double, std::nano>(exchanging).count() /
                        static_cast<double>(state.iterations());
  SetRatioCounters(state, enumerations, library, 2.0);
  state.counters["ratio_to_memcpy16k"] = perIteration / MemcpyNanoseconds();
  state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_BulkExchange16384)->UseRealTime();

// The write alone: a 16384-byte block out; its response is read outside the timing.
void BM_BulkWrite16384(benchmark::State& state) {
  tarvik2::Library& library = SimulatedLibrary();
  std::vector<uint8_t> block = FullCommandBlock();
  std::vector<uint8_t> in(kBlock);
  uint64_t enumerations = library.EnumerationCount();
  std::chrono::steady_clock::duration writing{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int32_t written = library.BulkTransfer2(0, block.data(), kBlock, nullptr, 0);
    writing += std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    int32_t read = library.BulkTransfer2(0, nullptr, 0, in.data(), kBlock);
    uint8_t report[32];
    int32_t reported = library.InterruptTransfer(0, report, 32, 2000, true);
    state.ResumeTiming();
    if (written != 0 || read != 0 || reported != 0) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
  SetRatioCounters(state, enumerations, library, 3.0);
  state.counters["ratio_to_memcpy16k"] =
      std::chrono::duration<double, std::nano>(writing).count() /
      static_cast<double>(state.iterations()) / MemcpyNanoseconds();
  state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_BulkWrite16384)->UseRealTime();

// The smallest transfer: one 8-byte control request, frame included.
void BM_ControlRequest(benchmark::State& state) {
  tarvik2::Library& library = SimulatedLibrary();
  uint8_t record[8];
  uint64_t enumerations = library.EnumerationCount();
  for (auto _ : state) {
    if (library.ControlTransfer(0, 0xC0, 0x42, 0, 0, 8, record) != 0) {
      state.SkipWithError("request failed");
      break;
    }
  }
  SetRatioCounters(state, enumerations, library, 1.0);
}
BENCHMARK(BM_ControlRequest)->UseRealTime();

// The enumeration a transfer of a closed unit makes, on libusb: the device list, one
// descriptor per device and the serial number (read once per plug-in, then kept).
void BM_LibusbEnumerate(benchmark::State& state) {
#ifdef TARVIK2_BENCH_WITH_EMULATED_BUS
  if (tarvik2::test_support::EmulatedUsbBus::Available()) {
    static bool plugged = tarvik2::test_support::EmulatedUsbBus::Shared().PlugSimulator("KT2-0BENCHU");
    (void)plugged;
  }
#endif
  std::string error;
  auto transport = chipwright::transport::usb::LibusbTransport::Create({0x1209, 0x4B32, 0x4B33}, &error);
  if (!transport) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::size_t found = 0;
  for (auto _ : state) {
    found = transport->Enumerate(false).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["adapters"] = static_cast<double>(found);
}
BENCHMARK(BM_LibusbEnumerate)->UseRealTime();

}  // namespace

CHIPWRIGHT_BENCHMARK_MAIN_WITH_PRIVATE_FOLDERS()
