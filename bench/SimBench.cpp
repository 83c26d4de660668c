// SPDX-License-Identifier: MIT
// Speed of the adapter simulator in instant mode: whole 4 MiB read and write programs of the
// shape the programmer builds (one transfer group per 256-byte page), uploaded, run and
// drained through the USB transport interface by a minimal host.
//
// The goal: at most a tenth of the time the fastest real bus needs for the data, 4 MiB at
// 50 MHz on four lines = 0.168 s, so 16.8 ms per program. The counter "vs_bus" is the time
// taken divided by 0.168 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sim/tarvik2/SimTransport.h"

namespace {

using chipwright::transport::usb::EndpointType;
using chipwright::transport::usb::Transfer;
using chipwright::transport::usb::TransferStatus;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kChipSize = 4 * 1024 * 1024;
constexpr uint32_t kPage = 256;
constexpr double kFastestBusSeconds = kChipSize * 8.0 / (50e6 * 4);

// Commands in the host's wire layout, cut into command blocks.
class ProgramBuilder {
 public:
  void Add(uint8_t opcode, uint8_t parameter, const uint8_t* fields, std::size_t fieldLength,
           const uint8_t* data, std::size_t dataLength) {
    uint16_t number = ++m_number;
    std::size_t fixed = 4 + fieldLength;
    std::size_t padded = (dataLength + 3) & ~std::size_t{3};
    if (m_blocks.empty() || m_used + fixed > 16384) NewBlock();
    uint8_t head[4] = {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number), opcode,
                       parameter};
    Append(head, 4);
    Append(fields, fieldLength);
    Append(data, dataLength);
    static const uint8_t zeros[4] = {};
    Append(zeros, padded - dataLength);
  }
  void Spi(const uint8_t* send, uint32_t sendLength, uint32_t receive, uint8_t flags) {
    uint8_t f[12] = {flags, 8, 0, 0};
    Store32(f + 4, receive);
    Store32(f + 8, sendLength);
    Add(0x52, 0, f, sizeof f, send, sendLength);
  }
  std::vector<Bytes> Finish() {
    for (Bytes& b : m_blocks) {
      std::size_t payload = b.size() - 12;
      b[2] = static_cast<uint8_t>(payload >> 8);
      b[3] = static_cast<uint8_t>(payload);
      b.resize(16384, 0);
    }
    return std::move(m_blocks);
  }

 private:
  static void Store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
  }
  void NewBlock() {
    m_blocks.emplace_back(12, 0);
    m_blocks.back()[0] = 0xDA;
    m_blocks.back().reserve(16384);
    m_used = 12;
  }
  void Append(const uint8_t* p, std::size_t n) {
    while (n > 0) {
      if (m_used == 16384) NewBlock();
      std::size_t k = std::min(n, 16384 - m_used);
      m_blocks.back().insert(m_blocks.back().end(), p, p + k);
      m_used += k;
      p += k;
      n -= k;
    }
  }
  std::vector<Bytes> m_blocks;
  std::size_t m_used = 0;
  uint16_t m_number = 0;
};

std::vector<Bytes> BuildRead() {
  ProgramBuilder b;
  b.Add(0x84, 0, nullptr, 0, nullptr, 0);
  b.Add(0x83, 0x07, nullptr, 0, nullptr, 0);
  for (uint32_t a = 0; a < kChipSize; a += kPage) {
    uint8_t cmd[4] = {0x03, static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
                      static_cast<uint8_t>(a)};
    b.Spi(cmd, 4, kPage, 0x20);
  }
  b.Add(0x83, 0x06, nullptr, 0, nullptr, 0);
  b.Add(0x87, 0, nullptr, 0, nullptr, 0);
  return b.Finish();
}

std::vector<Bytes> BuildWrite() {
  ProgramBuilder b;
  b.Add(0x84, 0, nullptr, 0, nullptr, 0);
  b.Add(0x83, 0x07, nullptr, 0, nullptr, 0);
  Bytes page(4 + kPage);
  const uint8_t wren = 0x06;
  const uint8_t poll[12] = {0x05, 0, 0, 0, 0x32, 0, 0, 0, 0x01, 0, 0, 0};
  for (uint32_t a = 0; a < kChipSize; a += kPage) {
    b.Spi(&wren, 1, 0, 0x30);
    page[0] = 0x02;
    page[1] = static_cast<uint8_t>(a >> 16);
    page[2] = static_cast<uint8_t>(a >> 8);
    page[3] = static_cast<uint8_t>(a);
    for (uint32_t i = 0; i < kPage; ++i) page[4 + i] = static_cast<uint8_t>(a + i * 3);
    b.Spi(page.data(), static_cast<uint32_t>(page.size()), 0, 0x30);
    b.Add(0x5F, 0, poll, sizeof poll, nullptr, 0);
  }
  b.Add(0x83, 0x06, nullptr, 0, nullptr, 0);
  b.Add(0x87, 0, nullptr, 0, nullptr, 0);
  return b.Finish();
}

// The host side: one transfer at a time, each waited for.
class MinimalHost {
 public:
  explicit MinimalHost(const std::string& config) {
    std::string error;
    m_transport = sim::CreateSimulatedTransport(config, &error);
    if (!m_transport) return;
    auto list = m_transport->Enumerate(false);
    if (!list.empty()) m_device = m_transport->Open(list.front());
  }
  bool Ok() const { return m_device != nullptr; }

  TransferStatus Run(Transfer& t) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = false;
    }
    t.onComplete = [this](Transfer&) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
      m_cv.notify_one();
    };
    if (!m_device->Submit(&t)) return TransferStatus::Error;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_done; });
    return t.status;
  }

  void Control(uint8_t type, uint8_t request, uint16_t value, uint8_t* data, uint16_t length) {
    Transfer t;
    t.type = EndpointType::Control;
    t.setup[0] = type;
    t.setup[1] = request;
    t.setup[2] = static_cast<uint8_t>(value);
    t.setup[6] = static_cast<uint8_t>(length);
    t.SetDataStage({data, length});
    t.timeoutMs = 10000;
    Run(t);
  }
  bool Bulk(uint8_t endpoint, uint8_t* data, std::size_t length, std::size_t* got = nullptr) {
    Transfer t;
    t.type = EndpointType::Bulk;
    t.endpoint = endpoint;
    t.SetDataStage({data, length});
    t.timeoutMs = 10000;
    bool ok = Run(t) == TransferStatus::Completed;
    if (got) *got = t.actualLength;
    return ok;
  }
  bool Report(uint8_t* report) {
    Transfer t;
    t.type = EndpointType::Interrupt;
    t.endpoint = chipwright::transport::usb::kEndpointInterrupt;
    t.SetDataStage({report, 32});
    t.timeoutMs = 20000;
    return Run(t) == TransferStatus::Completed;
  }

  // Upload while there is room, execute, follow the reports, drain. Returns the number of
  // response payload bytes received.
  std::size_t RunProgram(std::vector<Bytes>& blocks) {
    uint8_t state[8];
    Control(0x40, 0x03, 1, nullptr, 0);
    std::size_t next = 0;
    for (;;) {
      Control(0xC0, 0x41, 0, state, 8);
      if ((state[0] & 0x04) || next >= blocks.size()) break;
      if (!Bulk(0x01, blocks[next].data(), blocks[next].size())) return 0;
      ++next;
    }
    uint8_t record[16] = {1};
    Control(0x40, 0x02, 0, record, 16);
    std::size_t received = 0;
    uint8_t report[32];
    auto readBlock = [&]() {
      std::size_t got = 0;
      Bulk(0x82, m_in, sizeof m_in, &got);
      if (got >= 8) received += (static_cast<std::size_t>(m_in[2]) << 8) | m_in[3];
    };
    for (;;) {
      if (!Report(report)) return 0;
      if (report[0] & 0x01) readBlock();
      if (report[0] & 0x10) break;
      if ((report[0] & 0x08) && next < blocks.size()) {
        if (Bulk(0x01, blocks[next].data(), blocks[next].size())) ++next;
      }
    }
    uint8_t buffers[8];
    for (;;) {
      Control(0xC0, 0x42, 0, buffers, 8);
      if (buffers[2] == buffers[3]) break;
      if (!Report(report)) return 0;
      if (report[0] & 0x01) readBlock();
    }
    return received;
  }

 private:
  std::unique_ptr<chipwright::transport::usb::Transport> m_transport;
  std::unique_ptr<chipwright::transport::usb::Device> m_device;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
  uint8_t m_in[16384];
};

void RunBench(benchmark::State& state, const char* config, std::vector<Bytes> (*build)(),
              std::size_t expectedPayload) {
  MinimalHost host(config);
  if (!host.Ok()) {
    state.SkipWithError("no simulated adapter");
    return;
  }
  std::vector<Bytes> program = build();
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::size_t received = host.RunProgram(program);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (received != expectedPayload) {
      state.SkipWithError("the program did not return every response");
      return;
    }
  }
  double perRun = seconds / static_cast<double>(state.iterations());
  state.counters["vs_bus"] = perRun / kFastestBusSeconds;
  state.counters["MiB/s"] = benchmark::Counter(
      static_cast<double>(kChipSize) * static_cast<double>(state.iterations()) / (1024.0 * 1024.0),
      benchmark::Counter::kIsRate);
}

void BM_Read4MiB(benchmark::State& state) {
  // Responses: 0x84, 0x83, 16384 × (12 + 260 + 4), 0x83, 0x87.
  RunBench(state, "BENCH-R chip=spi-flash:size=4M", BuildRead,
           4 * 8 + 16384 * (12 + 260 + 4));
}
BENCHMARK(BM_Read4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Write4MiB(benchmark::State& state) {
  // Responses: 0x84, 0x83, 16384 × (16 + 16 + 12), 0x83, 0x87.
  RunBench(state, "BENCH-W chip=spi-flash:size=4M", BuildWrite, 4 * 8 + 16384 * 44);
}
BENCHMARK(BM_Write4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
