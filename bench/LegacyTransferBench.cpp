// SPDX-License-Identifier: MIT
// The legacy KOR-TARVIK programming path: CTarvikControl over tarvikapi's real code and the
// instant simulator of the legacy adapter, a 1 MiB SPI Flash (256-byte pages, 12 MHz).
//
// LegacySpiRead/1M and LegacySpiWrite/1M: a whole read and a whole write (page program,
// status poll per page). Counters: scsi_commands, the commands the adapter received for the
// job (one vendor CDB per bus phase), and commands_per_page.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include "PrivateFolders.h"
#include "SpiFlashPart.h"
#include "control/ControlOperation.h"
#include "control/TarvikControl.h"
#include "platform/UserSettings.h"
#include "sim/tarvik/LegacySimTransport.h"

namespace chipwright {
namespace {

constexpr uint32_t kMiB = 1024 * 1024;
constexpr const char* kConfig = "LBENCH-0001 chip=spi-flash:size=1M,page=256";

struct LegacyFlash {
  bench_support::SpiFlashPart part{kMiB};
  std::vector<uint8_t> image = std::vector<uint8_t>(kMiB);
  CTarvikControl control;
  std::shared_ptr<sim::LegacyAdapter> adapter;

  LegacyFlash() {
    part.settings.SPI_Freq = 12000;
    part.settings.PowerCtrl = 1;
    part.settings.PowerLevel = 2;
    control.m_spiDevice = &part.device;
    control.m_spiInstructions = &part.instructions;
    control.m_settings = &part.settings;
    ::setenv(platform::kTarvikapiSimulateVariable, kConfig, 1);
    std::string error;
    adapter = sim::AcquireLegacyAdapters(kConfig, &error).front();
    std::mt19937 random(7);
    for (auto& b : image) b = static_cast<uint8_t>(random());
  }
  bool Run(int operation) {
    control.BeginOperation(0);
    control.m_data = image.data();
    control.m_length = static_cast<int32_t>(image.size());
    return RunControlOperation(control, operation) == 1;
  }
};

void Report(benchmark::State& state, LegacyFlash& f, uint64_t commands, int64_t runs) {
  const double perJob = static_cast<double>(commands) / static_cast<double>(runs);
  state.counters["scsi_commands"] = perJob;
  state.counters["commands_per_page"] = perJob / (kMiB / 256);
  state.SetBytesProcessed(static_cast<int64_t>(kMiB) * runs);
  (void)f;
}

void LegacySpiRead(benchmark::State& state) {
  LegacyFlash f;
  uint64_t commands = 0;
  for (auto _ : state) {
    f.adapter->ResetStats();
    if (!f.Run(kOpReadSpi)) state.SkipWithError("read failed");
    commands += f.adapter->Stats().total;
  }
  Report(state, f, commands, state.iterations());
}

void LegacySpiWrite(benchmark::State& state) {
  LegacyFlash f;
  uint64_t commands = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<uint8_t> erased(kMiB, 0xFF);
    f.adapter->WriteChip(0, erased);
    f.adapter->ResetStats();
    state.ResumeTiming();
    if (!f.Run(kOpWriteSpi)) state.SkipWithError("write failed");
    commands += f.adapter->Stats().total;
  }
  Report(state, f, commands, state.iterations());
}

BENCHMARK(LegacySpiRead)->Name("LegacySpiRead/1M")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LegacySpiWrite)->Name("LegacySpiWrite/1M")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace chipwright

CHIPWRIGHT_BENCHMARK_MAIN_WITH_PRIVATE_FOLDERS()
