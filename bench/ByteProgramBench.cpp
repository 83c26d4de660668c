// SPDX-License-Identifier: MIT
// SPI Flash without a page program (SST25VF032B, SST25VF016B: AAI word programming, EWSR,
// block protection set at every power-up), whole chipwright-cli processes on the simulator.
//
// InstantAgainstPaged/JOB (read, verify, write): the 4 MiB SST25VF032B against the 4 MiB
//   W25Q32JV-IQ with instant timing, in pairs run back to back (the median of the pairs'
//   ratios, so that the load of a shared machine drifting over seconds does not decide it).
//   The write is write --auto-erase (and --unprotect on the SST part, which comes up
//   protected). Goals: read and verify ratio at most 2, write at most 3.
// RealisticRead/PART: a whole read with realistic timing at 50 MHz asked, against the
//   paged part of the same size (W25Q32JV-IQ, W25Q16JV-IQ). Goal: ratio at most 1.2.
// RealisticJob/PART/JOB (read, verify, erase, write): each job with realistic timing at
//   50 MHz against the model's own limit, the datasheet's typical times and the bus:
//   read and verify the array's bytes at the adapter's clock (48 MHz for 50 asked); erase
//   one chip erase (35 ms); write = write --auto-erase --unprotect followed by verify, timed
//   together: chip erase + words x 7 us + the array's bytes twice (program and verify) at
//   the clock. Goal for the write: ratio at most 1.5. The fixed part of each job (process
//   start, the 100 ms settling wait each program asks the adapter for, the status read and
//   write of the protection check) is in the time, not in the limit; ratio_with_waits adds
//   the settling waits of the job's programs to the limit (read and verify one program;
//   erase --unprotect four: status read, status write, status read, erase; the write six:
//   those, the write and the verify).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "PrivateFolders.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr double kClockHz = 48e6;  // the adapter's clock for 50 MHz asked
constexpr double kChipEraseSeconds = 0.035;
constexpr double kWordSeconds = 7e-6;
constexpr double kSettlingSeconds = 0.1;  // OP_WAIT_PROCESS of every program's set-up

struct Part {
  const char* name;
  std::size_t bytes;
  bool byteProgram;
};

constexpr Part kSst32 = {"SST25VF032B", 4 * kMiB, true};
constexpr Part kSst16 = {"SST25VF016B", 2 * kMiB, true};
constexpr Part kW25q32 = {"W25Q32JV-IQ", 4 * kMiB, false};
constexpr Part kW25q16 = {"W25Q16JV-IQ", 2 * kMiB, false};

struct Folder : bench_support::JobFolder {
  explicit Folder(const Part& part)
      : JobFolder(std::string("chipwright-byteprog-bench-") + part.name, part.bytes, 28) {}
};

// One job on the part; its wall time, or negative when it failed. The chip file is kept
// between jobs (a read finds what the write left).
double Job(const Folder& folder, const Part& part, const std::string& job, const std::string& timing) {
  std::vector<std::string> args = {CHIPWRIGHT_BIN_DIR "/chipwright-cli", job};
  if (job != "erase") args.push_back(job == "read" ? folder.File("out.bin") : folder.image);
  for (const std::string& a : {std::string("--part"), std::string(part.name), std::string("--simulate"),
                               std::string("--image"), folder.File("chip.bin"), std::string("--sim-timing"),
                               timing, std::string("--clock"), std::string("50000"), std::string("--settings"),
                               folder.settings, std::string("--quiet")}) {
    args.push_back(a);
  }
  if (job == "write") args.push_back("--auto-erase");
  if (part.byteProgram && (job == "write" || job == "erase")) args.push_back("--unprotect");
  const bench_support::ProcessOutcome outcome = bench_support::RunProcess(args);
  return outcome.status == 0 ? outcome.seconds : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void InstantAgainstPaged(benchmark::State& state, const std::string& job, double goal) {
  const Folder sst(kSst32), paged(kW25q32);
  // The chips hold the image before a read or verify.
  if (Job(sst, kSst32, "write", "instant") < 0 || Job(paged, kW25q32, "write", "instant") < 0) {
    state.SkipWithError("the first write failed");
    return;
  }
  std::vector<double> ratios, sstSeconds, pagedSeconds;
  for (auto _ : state) {
    const double p = Job(paged, kW25q32, job, "instant");
    const double s = Job(sst, kSst32, job, "instant");
    if (p <= 0 || s <= 0) {
      state.SkipWithError("a job failed");
      return;
    }
    pagedSeconds.push_back(p);
    sstSeconds.push_back(s);
    ratios.push_back(s / p);
  }
  const double ratio = Median(ratios);
  state.counters["sst_s"] = Median(sstSeconds);
  state.counters["w25q_s"] = Median(pagedSeconds);
  state.counters["ratio"] = ratio;
  state.counters["goal"] = goal;
  state.counters["ratio_to_goal"] = ratio / goal;
}

void RealisticRead(benchmark::State& state, const Part& part, const Part& paged) {
  const Folder a(part), b(paged);
  if (Job(a, part, "write", "instant") < 0 || Job(b, paged, "write", "instant") < 0) {
    state.SkipWithError("the first write failed");
    return;
  }
  double s = 0, p = 0;
  for (auto _ : state) {
    p = Job(b, paged, "read", "realistic");
    s = Job(a, part, "read", "realistic");
  }
  if (s <= 0 || p <= 0) {
    state.SkipWithError("a read failed");
    return;
  }
  state.counters["seconds"] = s;
  state.counters["paged_s"] = p;
  state.counters["ratio"] = s / p;
  state.counters["goal"] = 1.2;
}

void RealisticJob(benchmark::State& state, const Part& part, const std::string& job) {
  const Folder folder(part);
  if (Job(folder, part, "write", "instant") < 0) {
    state.SkipWithError("the first write failed");
    return;
  }
  const double busSeconds = static_cast<double>(part.bytes) * 8 / kClockHz;
  double limit = busSeconds;
  int programs = 1;
  if (job == "erase") {
    limit = kChipEraseSeconds;
    programs = 4;
  }
  if (job == "write") {
    limit = kChipEraseSeconds + static_cast<double>(part.bytes / 2) * kWordSeconds + 2 * busSeconds;
    programs = 6;
  }
  double seconds = 0;
  for (auto _ : state) {
    seconds = Job(folder, part, job, "realistic");
    if (seconds > 0 && job == "write") {
      const double verify = Job(folder, part, "verify", "realistic");
      seconds = verify > 0 ? seconds + verify : -1;
    }
  }
  if (seconds <= 0) {
    state.SkipWithError("the job failed");
    return;
  }
  state.counters["seconds"] = seconds;
  state.counters["limit_s"] = limit;
  state.counters["ratio"] = seconds / limit;
  state.counters["ratio_with_waits"] = seconds / (limit + programs * kSettlingSeconds);
  if (job == "write") state.counters["goal"] = 1.5;
}

}  // namespace

BENCHMARK_CAPTURE(InstantAgainstPaged, read, std::string("read"), 2.0)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InstantAgainstPaged, verify, std::string("verify"), 2.0)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InstantAgainstPaged, write, std::string("write"), 3.0)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RealisticRead, SST25VF032B, kSst32, kW25q32)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RealisticRead, SST25VF016B, kSst16, kW25q16)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RealisticJob, SST25VF032B/read, kSst32, std::string("read"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RealisticJob, SST25VF032B/verify, kSst32, std::string("verify"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RealisticJob, SST25VF032B/erase, kSst32, std::string("erase"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RealisticJob, SST25VF032B/write, kSst32, std::string("write"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RealisticJob, SST25VF016B/read, kSst16, std::string("read"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RealisticJob, SST25VF016B/verify, kSst16, std::string("verify"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RealisticJob, SST25VF016B/erase, kSst16, std::string("erase"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RealisticJob, SST25VF016B/write, kSst16, std::string("write"))->Iterations(1)->Unit(benchmark::kMillisecond);

CHIPWRIGHT_BENCHMARK_MAIN_WITH_PRIVATE_FOLDERS()
