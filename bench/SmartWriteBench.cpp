// SPDX-License-Identifier: MIT
// write --smart against a full write --auto-erase: a 16 MiB Flash (W25Q128JV-IQ) holds an
// image, and chipwright-cli writes an image that differs from it in one 4 KiB sector, once
// each way, as whole processes on the simulator with realistic timing (the part's erase and
// program times, the bus at 50 MHz asked).
//
// SmartAgainstFullWrite/SCALE/MODE (the simulator's time scale in thousandths; --mode
// 0 single, 2 quad, for both writes) reports both wall times, their ratio, and the goal: the
// smart write takes at most 5 % of the full one (ratio_to_goal at most 1). Scale 1000 is the
// figure the goal speaks of; a smaller scale runs faster and shows how little the ratio
// depends on it (process start and USB hand-offs do not scale, so a smaller scale gives a
// somewhat higher ratio). In single mode the smart write's first read runs on two lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "PrivateFolders.h"

namespace {

constexpr const char* kPart = "W25Q128JV-IQ";
constexpr std::size_t kChipBytes = 16u * 1024 * 1024;
constexpr std::size_t kSectorBytes = 4096;
constexpr std::size_t kChangedSector = 0x7A5000;  // well inside the chip, off any block start
constexpr double kGoal = 0.05;

// image.bin is what the chip holds before every job; changed.bin differs from it in one
// sector, with bits that must go from 0 to 1 (so that sector is erased).
struct Files : bench_support::JobFolder {
  std::string changed = File("changed.bin"), chip = File("chip.bin");
  Files() : JobFolder("chipwright-smart-write-bench", kChipBytes, 9) {
    std::vector<char> bytes(kChipBytes);
    std::ifstream(image, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    for (std::size_t i = kChangedSector; i < kChangedSector + kSectorBytes; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    std::ofstream(changed, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
};

const Files& SharedFiles() {
  static const Files files;
  return files;
}

// One write of changed.bin onto a chip that holds image.bin; its wall time, or negative
// when it failed.
double TimedWrite(const Files& files, const std::string& timing, const std::string& mode, const std::string& how) {
  std::error_code error;
  std::filesystem::copy_file(files.image, files.chip, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return -1;
  const std::vector<std::string> args = {CHIPWRIGHT_BIN_DIR "/chipwright-cli", "write", files.changed,
                                         "--part", kPart, "--simulate", "--image", files.chip,
                                         "--sim-timing", timing, "--clock", "50000", "--mode", mode,
                                         how, "--settings", files.settings, "--quiet"};
  const bench_support::ProcessOutcome outcome = bench_support::RunProcess(args);
  return outcome.status == 0 ? outcome.seconds : -1;
}

// The chip ends equal to the image whichever way it was written.
bool ChipHoldsTheChangedImage(const Files& files) {
  std::ifstream chip(files.chip, std::ios::binary), changed(files.changed, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(chip), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(changed), std::istreambuf_iterator<char>());
}

void SmartAgainstFullWrite(benchmark::State& state) {
  const Files& files = SharedFiles();
  const double scale = static_cast<double>(state.range(0)) / 1000.0;
  const std::string mode = state.range(1) == 2 ? "quad" : "single";
  char timing[32];
  std::snprintf(timing, sizeof timing, "realistic:%g", scale);
  double full = 1e9, smart = 1e9;
  for (auto _ : state) {
    const double fullSeconds = TimedWrite(files, timing, mode, "--auto-erase");
    if (fullSeconds < 0 || !ChipHoldsTheChangedImage(files)) {
      state.SkipWithError("the full write failed");
      return;
    }
    const double smartSeconds = TimedWrite(files, timing, mode, "--smart");
    if (smartSeconds < 0 || !ChipHoldsTheChangedImage(files)) {
      state.SkipWithError("the smart write failed");
      return;
    }
    full = std::min(full, fullSeconds);
    smart = std::min(smart, smartSeconds);
  }
  state.counters["scale"] = scale;
  state.counters["full_s"] = full;
  state.counters["smart_s"] = smart;
  state.counters["ratio"] = smart / full;
  state.counters["goal"] = kGoal;
  state.counters["ratio_to_goal"] = smart / full / kGoal;
}
BENCHMARK(SmartAgainstFullWrite)->Args({1000, 0})->Args({250, 0})->Args({1000, 2})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

CHIPWRIGHT_BENCHMARK_MAIN_WITH_PRIVATE_FOLDERS()
