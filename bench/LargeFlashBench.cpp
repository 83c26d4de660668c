// SPDX-License-Identifier: MIT
// A 128 MiB SPI NOR Flash (GD55B01G, 4-byte opcodes) read and written by the whole
// program: chipwright-cli runs as its own process on the instant simulator, with the
// simulated chip kept in an image file between the runs, as a user runs it.
//
// CliJob/write and CliJob/read: wall time of the process and its peak resident set
// (ru_maxrss). Goal: peak at most 2 x the chip + 16 MiB (peak_to_goal_ratio at most 1).
// The process holds the simulated chip itself and the job's image, the two copies of the
// chip that the goal allows; the command program and the responses pass through a window
// of a few blocks, so whatever the figures show beyond the two copies is the host's (or
// the simulator's) own cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "PrivateFolders.h"

namespace {

constexpr const char* kPart = "GD55B01G";
constexpr std::size_t kChipBytes = 128u * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

using Outcome = bench_support::ProcessOutcome;
using bench_support::RunProcess;

struct Files : bench_support::JobFolder {
  std::string chip = File("chip.bin"), dump = File("dump.bin");
  Files() : JobFolder("chipwright-large-flash", kChipBytes, 3) {}
};

const Files& SharedFiles() {
  static const Files files;
  return files;
}

void CliJob(benchmark::State& state, bool write) {
  const Files& files = SharedFiles();
  const std::string cli = CHIPWRIGHT_BIN_DIR "/chipwright-cli";
  std::vector<std::string> args = {cli, write ? "write" : "read", write ? files.image : files.dump,
                                   "--part", kPart, "--simulate", "--image", files.chip,
                                   "--settings", files.settings, "--quiet"};
  if (!write && !std::filesystem::exists(files.chip)) {
    // The read takes what a write left in the simulated chip.
    std::vector<std::string> first = args;
    first[1] = "write";
    first[2] = files.image;
    if (RunProcess(first).status != 0) {
      state.SkipWithError("the write before the read failed");
      return;
    }
  }
  double fastest = 1e9, peak = 0;
  for (auto _ : state) {
    const Outcome outcome = RunProcess(args);
    if (outcome.status != 0) {
      state.SkipWithError("chipwright-cli failed");
      return;
    }
    fastest = std::min(fastest, outcome.seconds);
    peak = std::max(peak, outcome.peakBytes);
  }
  const double goal = 2.0 * kChipBytes + 16 * kMiB;
  state.counters["seconds"] = fastest;
  state.counters["peak_MiB"] = peak / kMiB;
  state.counters["goal_MiB"] = goal / kMiB;
  state.counters["peak_to_goal_ratio"] = peak / goal;
}
BENCHMARK_CAPTURE(CliJob, write, true)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(CliJob, read, false)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

CHIPWRIGHT_BENCHMARK_MAIN_WITH_PRIVATE_FOLDERS()
