// SPDX-License-Identifier: MIT
// Host cost of the KOR-TARVIK2 programming path.
//
// WholeChipProgram/read/16 and /write/16: building the whole program of a 16 MiB SPI Flash
//   and indexing and collecting the responses the adapter sends for it, against the time the
//   program keeps the bus busy at the adapter's highest SPI clock (single wire; page
//   program and status waits not counted, so the bus time is the least the job can take).
//   Goal: host_to_bus_ratio under 0.02. host_ms is the fastest run, so that the other work
//   of a shared machine does not decide it.
// SimulatedRead/4M and SimulatedWrite/4M: a whole operation through libKORTARVIK2.so on
//   the instant simulator (goal: at most 0.17 s / 4 each).
// SimulatedWritePeak, SimulatedReadPeak, SimulatedVerifyPeak/16M: peak memory of a 16 MiB
//   job beyond the simulated chip and the image (goal: at most 16 MiB, ratio at most 1).
// RealisticRead/SIZE/MODE: a whole-chip read of 4 and 16 MiB in single, dual and quad mode
//   with realistic timing at 50 MHz asked, measured against the model's own bus limit
//   (goal: ratio at most 1.10), and against that limit plus the settling wait the read
//   program asks the adapter for (ratio_with_waits).
#include <benchmark/benchmark.h>

#include "PrivateFolders.h"
#include "SpiFlashPart.h"
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "control/ControlOperation.h"
#include "control/Tarvik2Control.h"
#include "control/Tarvik2Packet.h"
#include "control/Tarvik2Programs.h"
#include "platform/ByteOrder.h"
#include "platform/UserSettings.h"
#include "tarvik2lib/include/KORTARVIK2.h"

namespace chipwright {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMiB = 1024 * 1024;

struct FlashFixture : bench_support::SpiFlashPart {
  using SpiFlashPart::SpiFlashPart;
  SpiProgramInputs Inputs() const { return {&device, &instructions, nullptr, nullptr, &settings}; }
};

std::vector<uint8_t> RandomImage(std::size_t size) {
  std::vector<uint8_t> image(size);
  std::mt19937 random(7);
  for (auto& b : image) b = static_cast<uint8_t>(random());
  return image;
}

std::size_t CommandBytes(const CTarvik2Packet& packet) {
  std::size_t total = 0;
  for (std::size_t s = 0; s < packet.SegmentCount(); ++s) {
    for (const CommandBlock& block : packet.SegmentAt(s).commandBlocks) total += block.used;
  }
  return total;
}

// The fastest SPI clock the KOR-TARVIK2 offers (its hardware information answer).
constexpr double kHighestSpiClockHz = 50e6;

// Seconds the single-wire program of the whole chip clocks the bus: per page (the chunk
// of both programs) the opcode, the address and the data; a write adds the write enable and
// one status poll (opcode and status byte) per page.
double BusSeconds(const FlashFixture& flash, bool write) {
  const auto pages = static_cast<double>(flash.device.memorySize / flash.device.pageSize);
  const double perPage = 1 + flash.device.addressType + flash.device.pageSize + (write ? 1 + 2 : 0);
  return pages * perPage * 8 / kHighestSpiClockHz;
}

// The responses the adapter sends for every segment of the program, in blocks of 16344
// payload bytes as a real adapter streams them: fixed answers of status 0, and for a read
// every OP_SPI_TRANSMIT with its echo and the next 256 bytes of the image.
void AddResponses(CTarvik2Packet& packet, const std::vector<uint8_t>& image, bool withData) {
  std::size_t offset = 0;
  for (std::size_t s = 0; s < packet.SegmentCount(); ++s) {
    packet.SelectSegment(s);
    const Segment& segment = packet.CurrentSegment();
    std::vector<uint8_t> stream;
    for (std::size_t i = 0; i < segment.opcodes.size(); ++i) {
      const uint8_t opcode = segment.opcodes[i];
      std::size_t length = wire::FixedResponseLength(opcode);
      const std::size_t at = stream.size();
      if (opcode == wire::OP_SPI_TRANSMIT) {
        const std::size_t data = withData ? packet.m_responseSkip + 256 : 0;
        length = wire::DataResponseLength(wire::response::kSpiData, data);
        stream.resize(at + length, 0);
        platform::StoreBe32(&stream[at + wire::response::kSpiLength], static_cast<uint32_t>(data));
        if (withData) {
          std::memcpy(&stream[at + wire::response::kSpiData + packet.m_responseSkip],
                      &image[offset], 256);
          offset += 256;
        }
        stream[at + length - wire::response::kTrailerSize] = opcode;
      } else {
        stream.resize(at + length, 0);
      }
      platform::StoreBe16(&stream[at], static_cast<uint16_t>(i + 1));
      stream[at + wire::response::kOpcode] = opcode;
    }
    constexpr std::size_t kPayload = 16344;
    for (std::size_t from = 0; from < stream.size(); from += kPayload) {
      const std::size_t n = std::min(kPayload, stream.size() - from);
      ResponseBlock* block = packet.AppendResponseBlock();
      block->bytes[0] = wire::kResponseBlockMark;
      platform::StoreBe16(block->bytes.get() + 2, static_cast<uint16_t>(n));
      std::memcpy(block->bytes.get() + 8, &stream[from], n);
    }
  }
}

// Building the program is measured, then the responses are made (not measured), then
// indexing and collecting them is measured.
void WholeChipProgram(benchmark::State& state, bool write) {
  const auto size = static_cast<uint32_t>(state.range(0)) * kMiB;
  const FlashFixture flash(size);
  const std::vector<uint8_t> image = RandomImage(size);
  std::vector<uint8_t> out(size);
  double fastest = 1e9;
  std::size_t commandBytes = 0;
  for (auto _ : state) {
    auto packet = std::make_unique<CTarvik2Packet>(0);
    auto start = Clock::now();
    if (write) BuildSpiWriteProgram(*packet, flash.Inputs(), image.data(), size);
    else BuildSpiReadProgram(*packet, flash.Inputs(), size);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    AddResponses(*packet, image, !write);
    start = Clock::now();
    std::size_t collected = 0;
    ResultCode code = RC_SUCCESS;
    for (std::size_t s = 0; s < packet->SegmentCount(); ++s) {
      packet->SelectSegment(s);
      packet->IndexResponses();
    }
    code = packet->Collect(write ? nullptr : out.data(), write ? 0 : out.size(), &collected);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (code != RC_SUCCESS || (!write && (collected != size || out != image))) {
      state.SkipWithError("the responses were not collected as the adapter sent them");
      return;
    }
    fastest = std::min(fastest, seconds);
    commandBytes = CommandBytes(*packet);
  }
  state.counters["command_bytes"] = static_cast<double>(commandBytes);
  state.counters["host_ms"] = fastest * 1000;
  state.counters["bus_ms"] = BusSeconds(flash, write) * 1000;
  state.counters["host_to_bus_ratio"] = fastest / BusSeconds(flash, write);
}
BENCHMARK_CAPTURE(WholeChipProgram, read, false)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeChipProgram, write, true)->Arg(16)->Unit(benchmark::kMillisecond);

// ---- Whole operations through libKORTARVIK2.so on the instant simulator ----

constexpr const char* kSerial = "KT2-BENCH";

// The simulator inside the library, reached the way the program reaches the library; the
// benchmark is skipped with the simulator's answer when no Flash can be attached.
bool AttachFlash(benchmark::State& state, uint32_t size, const std::string& options = "") {
  using SimControl = int32_t (*)(const char*, char*, int32_t);
  static SimControl control = [] {
    void* library = dlopen(TARVIK2_LIBRARY_NAME, RTLD_NOW);
    return library ? reinterpret_cast<SimControl>(dlsym(library, "tarvik2_sim_control")) : nullptr;
  }();
  if (!control) {
    state.SkipWithError("libKORTARVIK2.so or its simulator control is missing");
    return false;
  }
  const std::string request = std::string("attach ") + kSerial +
                              " chip=spi-flash:size=" + std::to_string(size / kMiB) + "M" + options;
  char text[256] = {};
  control(request.c_str(), text, sizeof text);
  if (std::string_view(text).rfind("ok", 0) == 0) return true;
  state.SkipWithError(text);
  return false;
}

struct WiredFlash {
  FlashFixture flash;
  std::vector<uint8_t> image;
  CTarvik2Control control;

  explicit WiredFlash(uint32_t size) : flash(size), image(RandomImage(size)) {
    control.m_unitId = 0;
    control.m_spiDevice = &flash.device;
    control.m_spiInstructions = &flash.instructions;
    control.m_settings = &flash.settings;
  }
  ResultCode Run(int operation) {
    control.BeginOperation(0);
    control.m_data = image.data();
    control.m_length = static_cast<int32_t>(image.size());
    RunControlOperation(control, operation);
    return control.m_result;
  }
};

void SimulatedOperation(benchmark::State& state, int operation) {
  const auto size = static_cast<uint32_t>(state.range(0)) * kMiB;
  if (!AttachFlash(state, size)) return;
  WiredFlash wired(size);
  for (auto _ : state) {
    if (wired.Run(operation) != RC_SUCCESS) {
      state.SkipWithError("the operation failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void SimulatedRead(benchmark::State& state) { SimulatedOperation(state, kOpReadSpi); }
void SimulatedWrite(benchmark::State& state) { SimulatedOperation(state, kOpWriteSpi); }
BENCHMARK(SimulatedRead)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SimulatedWrite)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Whole-chip reads with realistic timing at 50 MHz asked, against the model's own bus limit:
// every 256-byte page costs its single-line head (opcode, three address bytes and, for
// 3Bh/6Bh, eight dummy clocks) and its data at the mode's line count, at the 48 MHz the
// adapter runs for a 50 MHz request. Goal: at most 1.10 x the bound in every mode.
constexpr double kClockAtFiftyMegahertzAsked = 48e6;

double ReadBusBoundSeconds(uint32_t size, SpiMode mode) {
  const double pages = size / 256.0;
  const int lines = mode == kSpiQuad ? 4 : mode == kSpiDual ? 2 : 1;
  const double headClocks = mode == kSpiSingle ? 32 : 40;
  return pages * (headClocks + 256.0 * 8 / lines) / kClockAtFiftyMegahertzAsked;
}

void RealisticRead(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0)) * kMiB;
  // The benchmark argument is the mode's number.
  const auto mode = static_cast<SpiMode>(state.range(1));
  if (!AttachFlash(state, size, ",qe=always timing=realistic")) return;
  WiredFlash wired(size);
  SpiDualQuadSet wide;
  wide.dor = 0x3B;
  wide.dorDummy = 8;
  wide.qor = 0x6B;
  wide.qorDummy = 8;
  wired.flash.settings.SPI_Freq = 50000;
  wired.flash.settings.SPI_Mode = mode;
  // The part needs no quad enable (qe=always): the set of method "none" on both halves.
  SpiQuadModeSet noQuadEnable;
  wired.flash.device.dualQuadSetIndex = 1;
  wired.flash.device.quadModeIndex = 1;
  wired.control.m_dualQuadSet = &wide;
  wired.control.m_quadEnableSet = &noQuadEnable;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (wired.Run(kOpReadSpi) != RC_SUCCESS) {
      state.SkipWithError("the read failed");
      return;
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double bound = ReadBusBoundSeconds(size, mode);
  // The program's first segment starts with an OP_WAIT_PROCESS of this many milliseconds
  // after switching the target supply on, which the adapter waits out.
  const double waits = wire::word_field::kWaitProcessValue / 1000.0;
  state.counters["measured_s"] = seconds;
  state.counters["bus_bound_s"] = bound;
  state.counters["ratio"] = seconds / bound;
  state.counters["ratio_with_waits"] = seconds / (bound + waits);
  state.SetLabel(mode == kSpiQuad ? "quad" : mode == kSpiDual ? "dual" : "single");
}
BENCHMARK(RealisticRead)
    ->ArgsProduct({{4, 16}, {static_cast<int64_t>(kSpiSingle), static_cast<int64_t>(kSpiDual), static_cast<int64_t>(kSpiQuad)}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

long StatusKilobytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Peak memory of a whole-chip job: the growth of the resident set during the operation,
// over what the process already holds (the simulated chip and the job's image, the two
// copies of the chip a job may hold). Goal: at most 16 MiB (ratio at most 1). A read goes
// into the image as the command line's does.
constexpr double kJobOverheadGoalBytes = 16.0 * kMiB;

void SimulatedPeak(benchmark::State& state, int operation) {
  const auto size = static_cast<uint32_t>(state.range(0)) * kMiB;
  if (!AttachFlash(state, size)) return;
  WiredFlash wired(size);
  wired.control.m_readIntoImage = true;
  // The chip holds the image, so that a verify compares equal data.
  if (operation != kOpWriteSpi && wired.Run(kOpWriteSpi) != RC_SUCCESS) {
    state.SkipWithError("the write before the job failed");
    return;
  }
  double peak = 0;
  for (auto _ : state) {
    // Memory freed earlier goes back to the system first, so that it is not counted as
    // already resident.
    malloc_trim(0);
    const long before = StatusKilobytes("VmRSS");
    // Resets the peak resident set to the current one.
    std::ofstream("/proc/self/clear_refs") << "5";
    if (wired.Run(operation) != RC_SUCCESS) {
      state.SkipWithError("the job failed");
      return;
    }
    peak = std::max(peak, 1024.0 * static_cast<double>(StatusKilobytes("VmHWM") - before));
  }
  state.counters["peak_growth_bytes"] = peak;
  state.counters["goal_bytes"] = kJobOverheadGoalBytes;
  state.counters["ratio"] = peak / kJobOverheadGoalBytes;
}

void SimulatedWritePeak(benchmark::State& state) { SimulatedPeak(state, kOpWriteSpi); }
void SimulatedReadPeak(benchmark::State& state) { SimulatedPeak(state, kOpReadSpi); }
void SimulatedVerifyPeak(benchmark::State& state) { SimulatedPeak(state, kOpVerifySpi); }
BENCHMARK(SimulatedWritePeak)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SimulatedReadPeak)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SimulatedVerifyPeak)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace chipwright

int main(int argc, char** argv) {
  // The library reads its settings when it is loaded: its folders and the simulator first.
  bench_support::UsePrivateUserFolders();
  setenv(platform::kTarvik2SimulateVariable, "KT2-BENCH chip=none", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
