// SPDX-License-Identifier: MIT
// What the USB capture costs: encoding and writing one record, and one transfer to a
// simulated adapter with and without the capture around the transport.
#include <benchmark/benchmark.h>

#include "PrivateFolders.h"
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "sim/tarvik2/SimTransport.h"
#include "transport/capture/PcapWriter.h"
#include "transport/capture/UsbCapture.h"

namespace {

using namespace chipwright::transport::usb;

std::string ScratchCapture(const char* name) {
  return std::string(P_tmpdir) + "/chipwright-bench-" + std::to_string(getpid()) + "-" + name;
}

// One record of range(0) data bytes, written to a file that is started afresh every 64 MiB.
void WriteRecord(benchmark::State& state) {
  const std::string path = ScratchCapture("records.pcap");
  std::string error;
  auto writer = PcapWriter::Create(path, &error);
  if (!writer) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5A);
  UsbmonEvent event;
  event.eventType = kUsbmonSubmission;
  event.transferType = kUsbmonBulk;
  event.endpoint = kEndpointBulkOut;
  event.data = data.data();
  event.dataLength = data.size();
  event.urbLength = static_cast<uint32_t>(data.size());
  std::size_t written = 0;
  for (auto _ : state) {
    ++event.urbId;
    if (!writer->Write(event)) {
      state.SkipWithError("write failed");
      break;
    }
    written += data.size() + kUsbmonHeaderSize;
    if (written > (64u << 20)) {
      state.PauseTiming();
      writer = PcapWriter::Create(path, &error);
      written = 0;
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  writer.reset();
  std::remove(path.c_str());
}
BENCHMARK(WriteRecord)->Arg(0)->Arg(32)->Arg(16384);

// One vendor request (8 bytes in) at a time to a simulated adapter, waiting for its
// completion.
void SimulatedTransfer(benchmark::State& state, bool captured) {
  std::string error;
  // Separate adapters per case, so that no case sees another's state.
  const std::string config = std::string("KT2-BENCH") + (captured ? "C" : "P") + " chip=MX25L512";
  std::unique_ptr<Transport> transport = sim::CreateSimulatedTransport(config, &error);
  if (!transport) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string path = ScratchCapture("control.pcap");
  if (captured) transport = AddCapture(std::move(transport), path);
  auto adapters = transport->Enumerate(false);
  std::unique_ptr<Device> device = adapters.empty() ? nullptr : transport->Open(adapters[0]);
  if (!device) {
    state.SkipWithError("no simulated adapter");
    return;
  }
  uint8_t answer[8] = {};
  Transfer transfer;
  transfer.type = EndpointType::Control;
  transfer.endpoint = kEndpointControl;
  const uint8_t setup[8] = {0xC0, 0x42, 0, 0, 0, 0, 8, 0};
  std::copy(setup, setup + 8, transfer.setup);
  transfer.SetDataStage({answer, sizeof answer});
  transfer.timeoutMs = 10000;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  transfer.onComplete = [&](Transfer&) {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    done.notify_all();
  };
  for (auto _ : state) {
    finished = false;
    if (!device->Submit(&transfer)) {
      state.SkipWithError("not accepted");
      break;
    }
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return finished; });
  }
  device.reset();
  std::remove(path.c_str());
}
BENCHMARK_CAPTURE(SimulatedTransfer, plain, false)->UseRealTime();
BENCHMARK_CAPTURE(SimulatedTransfer, captured, true)->UseRealTime();

}  // namespace

CHIPWRIGHT_BENCHMARK_MAIN_WITH_PRIVATE_FOLDERS()
