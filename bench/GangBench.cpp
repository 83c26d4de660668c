// SPDX-License-Identifier: MIT
// Gang writes: chipwright-cli writes a 16 MiB Flash (W25Q128JV-IQ) on 1, 2, 4 and 8 simulated
// units at once (--units 0-(N-1), instant timing), as a whole process.
//
// GangWrite/N reports the aggregate throughput (N x 16 MiB over the process's wall time), its
// ratio to one unit's ("scaling": the median over seven pairs of a one-unit write and an
// N-unit write run back to back, with the lowest and highest pair beside it), and the goal
// for that ratio: 0.8 x N up to the machine's core count, 0.8 x the core count beyond it
// ("scaling_to_goal" at least 1 meets it). Each
// unit runs its own worker, control object and simulated adapter; the units share only the
// process and the adapter library.
//
// What bounds the figure on a shared machine: "cpu_seconds" (user and system time of the
// fastest run, all threads), "cpu_per_unit" against "one_unit_cpu" (flat when the units do
// not get in each other's way), "cores_used" (processor time over wall time) and
// "load_average" (the machine's one-minute load when the run ended: work of other
// processes competes for the same cores) and "steal_share" (the share of the machine's
// processor time that its host gave to other guests while the runs of that N went on).
// "machine_scaling" is what the machine itself gives at N: N threads each spinning through
// the same fixed work at once against one thread alone (N where N cores are free; less where
// they are shared), and "scaling_to_machine" the gang's scaling over it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "PrivateFolders.h"

namespace {

constexpr const char* kPart = "W25Q128JV-IQ";
constexpr std::size_t kChipBytes = 16u * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

struct Files : bench_support::JobFolder {
  Files() : JobFolder("chipwright-gang-bench", kChipBytes, 5) {}
};

const Files& SharedFiles() {
  static const Files files;
  return files;
}

struct GangRun {
  double seconds = -1;  // negative when the write failed
  double cpuSeconds = 0;
};

// The machine's one-minute load average; 0 when it cannot be read.
double LoadAverage() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

// Processor ticks of the whole machine from /proc/stat: all of them and the stolen ones.
struct MachineTicks {
  double total = 0;
  double steal = 0;
};

MachineTicks ReadMachineTicks() {
  MachineTicks ticks;
  if (std::FILE* f = std::fopen("/proc/stat", "r")) {
    // cpu user nice system idle iowait irq softirq steal ...
    double field[8] = {};
    if (std::fscanf(f, "cpu %lf %lf %lf %lf %lf %lf %lf %lf", &field[0], &field[1], &field[2],
                    &field[3], &field[4], &field[5], &field[6], &field[7]) == 8) {
      for (double value : field) ticks.total += value;
      ticks.steal = field[7];
    }
    std::fclose(f);
  }
  return ticks;
}

// N threads doing the same fixed processor work at once, against one thread alone: the
// aggregate throughput the machine gives N busy threads, in units of one thread's. The best
// of three tries of each.
double MachineScaling(int threads) {
  constexpr uint64_t kSteps = 100'000'000;
  auto fastest = [](int count) {
    double best = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto start = std::chrono::steady_clock::now();
      std::vector<std::thread> spinners;
      for (int i = 0; i < count; ++i) {
        spinners.emplace_back([] {
          volatile uint64_t sum = 0;
          for (uint64_t k = 0; k < kSteps; ++k) sum = sum + k;
        });
      }
      for (std::thread& spinner : spinners) spinner.join();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (best < 0 || seconds < best) best = seconds;
    }
    return best;
  };
  const double one = fastest(1);
  return threads * one / fastest(threads);
}

// One gang write on units 0..units-1.
GangRun RunGangWrite(int units) {
  const Files& files = SharedFiles();
  const std::string list = units == 1 ? "0" : "0-" + std::to_string(units - 1);
  const std::vector<std::string> args = {CHIPWRIGHT_BIN_DIR "/chipwright-cli", "write", files.image,
                                         "--part", kPart, "--simulate", "--units", list,
                                         "--settings", files.settings, "--quiet"};
  const bench_support::ProcessOutcome outcome = bench_support::RunProcess(args);
  if (outcome.status != 0) return GangRun{};
  return GangRun{outcome.seconds, outcome.cpuSeconds};
}

void GangWrite(benchmark::State& state) {
  const int units = static_cast<int>(state.range(0));
  const double machineScaling = MachineScaling(units);
  // Each iteration writes on one unit alone and then on the N units, back to back: the load
  // of a shared machine drifts over seconds, and a ratio of two runs made moments apart
  // moves far less than one of runs made a minute apart.
  GangRun fastest, fastestSingle;
  std::vector<double> ratios;
  const MachineTicks ticksBefore = ReadMachineTicks();
  for (auto _ : state) {
    const GangRun single = RunGangWrite(1);
    const GangRun run = RunGangWrite(units);
    if (single.seconds <= 0 || run.seconds <= 0) {
      state.SkipWithError("a write failed");
      return;
    }
    ratios.push_back(units * single.seconds / run.seconds);
    if (fastest.seconds < 0 || run.seconds < fastest.seconds) fastest = run;
    if (fastestSingle.seconds < 0 || single.seconds < fastestSingle.seconds) fastestSingle = single;
  }
  const MachineTicks ticksAfter = ReadMachineTicks();
  std::sort(ratios.begin(), ratios.end());
  const double scaling = ratios[ratios.size() / 2];
  const double ticks = ticksAfter.total - ticksBefore.total;
  const double cores = std::max(1u, std::thread::hardware_concurrency());
  const double goal = 0.8 * std::min<double>(units, cores);
  state.counters["seconds"] = fastest.seconds;
  state.counters["one_unit_seconds"] = fastestSingle.seconds;
  state.counters["cpu_seconds"] = fastest.cpuSeconds;
  state.counters["cpu_per_unit"] = fastest.cpuSeconds / units;
  state.counters["one_unit_cpu"] = fastestSingle.cpuSeconds;
  state.counters["cores_used"] = fastest.cpuSeconds / fastest.seconds;
  state.counters["load_average"] = LoadAverage();
  state.counters["steal_share"] = ticks > 0 ? (ticksAfter.steal - ticksBefore.steal) / ticks : 0;
  state.counters["MiB_per_s"] = units * kChipBytes / kMiB / fastest.seconds;
  state.counters["one_unit_MiB_per_s"] = kChipBytes / kMiB / fastestSingle.seconds;
  state.counters["scaling"] = scaling;
  state.counters["scaling_low"] = ratios.front();
  state.counters["scaling_high"] = ratios.back();
  state.counters["goal"] = goal;
  state.counters["scaling_to_goal"] = scaling / goal;
  state.counters["machine_scaling"] = machineScaling;
  state.counters["scaling_to_machine"] = scaling / machineScaling;
}
BENCHMARK(GangWrite)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)->Iterations(7)->UseRealTime();

}  // namespace

CHIPWRIGHT_BENCHMARK_MAIN_WITH_PRIVATE_FOLDERS()
