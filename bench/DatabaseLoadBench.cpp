// SPDX-License-Identifier: MIT
// Loading the device database the program ships, as it does at every start.
//
// Goal: the shipped file loads in under 1 ms (counter load_ms: the fastest load, so that the
// other work of a shared machine does not decide it).
//
// The shipped file is <bin>/EEPROMData.ini, or the file named by CHIPWRIGHT_DATABASE.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "model/DeviceDatabase.h"

namespace {

std::string ShippedPath() {
  const char* path = std::getenv("CHIPWRIGHT_DATABASE");
  return path && *path ? path : CHIPWRIGHT_BIN_DIR "/EEPROMData.ini";
}

void LoadShippedDatabase(benchmark::State& state) {
  const std::string path = ShippedPath();
  int parts = 0;
  double fastest = 1e9;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    chipwright::DeviceDatabase database;
    if (!database.Load(path)) {
      state.SkipWithError(("cannot read " + path).c_str());
      return;
    }
    fastest = std::min(fastest, std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
    parts = 0;
    for (int k = 0; k < database.ManufacturerCount(chipwright::kInterfaceSpi); ++k)
      parts += database.PartCount(chipwright::kInterfaceSpi, k);
    benchmark::DoNotOptimize(parts);
  }
  state.counters["spi_parts"] = parts;
  state.counters["load_ms"] = fastest;
}
BENCHMARK(LoadShippedDatabase)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
