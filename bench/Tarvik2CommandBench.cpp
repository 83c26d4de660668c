// SPDX-License-Identifier: MIT
// What a single-command export of the library costs on top of the raw bulk exchange of the
// same block: tarvik2_led_control against RsBulkTransfer of its 16-byte block and 16-byte
// response, both through the process-wide library on a simulated adapter (the difference of
// the two times is what the export adds; it should be small against the exchange).
#include <benchmark/benchmark.h>

#include "PrivateFolders.h"

#include <cstdlib>
#include <vector>

#include "platform/UserSettings.h"
#include "tarvik2lib/include/KORTARVIK2.h"

namespace {

void UseSimulatedAdapter() {
  static const bool done = [] {
    setenv(platform::kTarvik2SimulateVariable, "KT2-0BENCH chip=W25Q32JV", 1);
    unsetenv(platform::kTarvik2CaptureVariable);
    return tarvik2_set_mode(0, 0) == 0;
  }();
  (void)done;
}

// The block tarvik2_led_control(0, 1) sends.
const std::vector<uint8_t> kLedBlock = {0xDA, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04,
                                        0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x82, 0x01};

void BM_RawBulkTransferOfTheLedBlock(benchmark::State& state) {
  UseSimulatedAdapter();
  uint8_t response[16];
  for (auto _ : state) {
    if (RsBulkTransfer(0, kLedBlock.data(), 16, response, sizeof response) != 0) {
      state.SkipWithError("RsBulkTransfer failed");
      break;
    }
  }
}
BENCHMARK(BM_RawBulkTransferOfTheLedBlock)->UseRealTime();

void BM_LedControlExport(benchmark::State& state) {
  UseSimulatedAdapter();
  for (auto _ : state) {
    if (tarvik2_led_control(0, 1) != 0) {
      state.SkipWithError("tarvik2_led_control failed");
      break;
    }
  }
}
BENCHMARK(BM_LedControlExport)->UseRealTime();

}  // namespace

CHIPWRIGHT_BENCHMARK_MAIN_WITH_PRIVATE_FOLDERS()
