// SPDX-License-Identifier: MIT
// The host's side of a job (control and executor, through the library's real code) against
// an adapter whose answers are the fuzz input: every bulk IN and interrupt IN transfer ends
// as the input says (data, a short transfer, a time-out, an error). Once the answers have run
// out the adapter repeats its last answer on each endpoint for ever (the same block, the same
// report), as a broken adapter in a loop would. The job must end with a result code within a
// bounded number of transfers after that, with the control no longer busy; out-of-bounds
// accesses are AddressSanitizer's.
//
// Input: byte 0 picks the job and part; bytes 1-8 are the adapter's state record (request
// 0x41) and bytes 9-16 its buffer record (0x42), the same at every asking; then one answer
// per transfer: a byte whose low three bits say how it ends (0-4 completed in full, 5
// completed short, 6 timed out, 7 failed), for a completed one a 2-byte little-endian count
// and that many bytes of data (the rest of the transfer zero).
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/ControlOperation.h"
#include "control/Tarvik2Binding.h"
#include "tarvik2lib/Library.h"
#include "tests/control/WiredControl.h"
#include "transport/UsbTransport.h"

namespace {

using namespace chipwright;
namespace usb = chipwright::transport::usb;

constexpr const char* kSerial = "KT2-FUZZ";
// Transfers the host may start after the last answer before it must have given up: a few
// times what the programs of these small jobs can produce (blocks, reports, the drain, runs
// again), far less than an endless loop.
constexpr int kTransfersAfterTheAnswers = 256;
constexpr std::size_t kRecordSize = 8;
constexpr std::size_t kAnswersStart = 1 + 2 * kRecordSize;

class Script {
 public:
  void Start(const uint8_t* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data = data;
    m_size = size;
    m_position = std::min(size, kAnswersStart);
    m_lastBulk = kNone;
    m_lastInterrupt = kNone;
    m_afterTheAnswers = 0;
  }

  // A bulk IN or interrupt IN transfer: the next answer, or once they have run out the last
  // answer of the same endpoint again (an adapter stuck in a loop).
  void Answer(usb::Transfer& transfer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fill(transfer.in.begin(), transfer.in.end(), 0);
    transfer.actualLength = 0;
    transfer.status = usb::TransferStatus::Error;
    const bool bulk = transfer.type == usb::EndpointType::Bulk;
    std::size_t& last = bulk ? m_lastBulk : m_lastInterrupt;
    std::size_t at = m_position;
    if (at >= m_size) {
      if (++m_afterTheAnswers > kTransfersAfterTheAnswers) {
        std::fprintf(stderr, "the host goes on after %d transfers past the adapter's answers\n",
                     kTransfersAfterTheAnswers);
        std::abort();
      }
      if (last == kNone) return;
      at = last;
    } else {
      last = at;
    }
    const std::size_t end = Fill(at, transfer);
    if (at == m_position) m_position = end;
  }

  // A control IN request: the fixed records of the input, the serial number, zeros.
  void AnswerControl(usb::Transfer& transfer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fill(transfer.in.begin(), transfer.in.end(), 0);
    const uint8_t request = transfer.setup[1];
    if (request == 0x41 || request == 0x42) {
      const std::size_t from = 1 + (request == 0x42 ? kRecordSize : 0);
      for (std::size_t i = 0; i < std::min(kRecordSize, transfer.in.size()); ++i) {
        transfer.in[i] = from + i < m_size ? m_data[from + i] : 0;
      }
    } else if (request == 0x48) {
      for (std::size_t i = 0; kSerial[i] && 2 * i + 1 < transfer.in.size(); ++i) {
        transfer.in[2 * i] = static_cast<uint8_t>(kSerial[i]);
      }
    }
    transfer.status = usb::TransferStatus::Completed;
    transfer.actualLength = transfer.in.size();
  }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;

  // Ends transfer as the answer at position at says; the position after that answer.
  std::size_t Fill(std::size_t at, usb::Transfer& transfer) const {
    const uint8_t how = m_data[at++] & 7;
    if (how >= 6) {
      transfer.status = how == 6 ? usb::TransferStatus::TimedOut : usb::TransferStatus::Error;
      return at;
    }
    std::size_t count = 0;
    if (at + 2 <= m_size) {
      count = m_data[at] | (static_cast<std::size_t>(m_data[at + 1]) << 8);
      at += 2;
    } else {
      at = m_size;
    }
    count = std::min({count, m_size - at, transfer.in.size()});
    std::copy(m_data + at, m_data + at + count, transfer.in.begin());
    transfer.status = usb::TransferStatus::Completed;
    transfer.actualLength = how == 5 ? count : transfer.in.size();
    return at + count;
  }

  std::mutex m_mutex;
  const uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_position = 0;
  std::size_t m_lastBulk = kNone;
  std::size_t m_lastInterrupt = kNone;
  int m_afterTheAnswers = 0;
};

Script& TheScript() {
  static Script script;
  return script;
}

usb::DeviceInfo AdapterInfo() {
  usb::DeviceInfo info;
  info.path = std::string("fuzz:") + kSerial;
  info.serialNumber = kSerial;
  info.vendorId = 0x1209;
  info.productId = 0x4B32;
  return info;
}

class ScriptedDevice : public usb::Device {
 public:
  const usb::DeviceInfo& Info() const override { return m_info; }
  bool Submit(usb::Transfer* transfer) override {
    if (transfer->ToDevice()) {
      transfer->status = usb::TransferStatus::Completed;
      transfer->actualLength = transfer->out.size();
    } else if (transfer->type == usb::EndpointType::Control) {
      TheScript().AnswerControl(*transfer);
    } else {
      TheScript().Answer(*transfer);
    }
    if (transfer->onComplete) transfer->onComplete(*transfer);
    return true;
  }
  void Cancel(usb::Transfer*) override {}
  void AbortPipe(uint8_t) override {}
  bool ClearHalt(uint8_t) override { return true; }
  bool ResetPort() override { return true; }
  bool ScsiPassThroughDataIn(std::span<const uint8_t>, std::span<uint8_t>, std::size_t*,
                             std::string* reason) override {
    if (reason) *reason = "no SCSI on this adapter";
    return false;
  }

 private:
  usb::DeviceInfo m_info = AdapterInfo();
};

class ScriptedTransport : public usb::Transport {
 public:
  const char* Name() const override { return "scripted"; }
  std::vector<usb::DeviceInfo> Enumerate(bool updateMode) override {
    if (updateMode) return {};
    return {AdapterInfo()};
  }
  std::unique_ptr<usb::Device> Open(const usb::DeviceInfo&) override {
    return std::make_unique<ScriptedDevice>();
  }
};

// Parts of the shipped database cut down to a few pages, so that a job's program and its
// responses fit in one or two blocks and an input stays small.
struct FuzzJob {
  const char* part;
  int32_t size;
  int operation;
};

const FuzzJob kJobs[] = {
    {"W25X40", 4096, kOpReadSpi},       {"W25X40", 4096, kOpWriteSpi},
    {"W25X40", 4096, kOpVerifySpi},     {"W25X40", 4096, kOpChipEraseSpi},
    {"W25X40", 8192, kOpSectorEraseSpi}, {"25LC640A", 1024, kOpReadSpi},
    {"25LC640A", 1024, kOpWriteSpi},    {"24LC256", 1024, kOpReadI2c},
    {"24LC256", 1024, kOpWriteI2c},     {"24LC256", 1024, kOpVerifyI2c}};

// The library's exports are this program's own (linked in and exported), so the control
// binds them by the program's name and the library runs on the scripted adapter.
Tarvik2Binding& Binding() {
  static Tarvik2Binding binding("");
  return binding;
}

const test::PartRecords& Part(const std::string& name) {
  static std::map<std::string, test::PartRecords> parts;
  auto found = parts.find(name);
  if (found == parts.end()) found = parts.emplace(name, test::FindPart(name)).first;
  return found->second;
}

bool Prepare() {
  if (!std::getenv("CHIPWRIGHT_BIN_DIR")) {
    const std::string folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    setenv("CHIPWRIGHT_BIN_DIR", folder.c_str(), 1);
  }
  test::UsePrivateRuntimeFolder();
  tarvik2::Library::Instance().ReplaceTransport(std::make_unique<ScriptedTransport>());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool ready = Prepare();
  (void)ready;
  if (size < 1) return 0;
  const FuzzJob& job = kJobs[data[0] % (sizeof kJobs / sizeof kJobs[0])];
  test::PartRecords part = Part(job.part);
  part.device.memorySize = job.size;
  AdapterSettings settings;
  settings.SPI_Freq = 20000;
  settings.I2C_Freq = 400;
  test::WiredControl w(part, settings, Binding());
  if (job.operation == kOpSectorEraseSpi) {
    w.part().eraseSet.selectedOpcode = part.eraseSet.serOpcode;
    w.part().eraseSet.selectedUnitBytes = part.eraseSet.serSizeKb * 1024;
    w.sectors() = {0x1000, 0x3000};
  }
  TheScript().Start(data, size);
  w.Run(job.operation);
  if (w.control().m_busy.load() != 0) {
    std::fprintf(stderr, "the control is still busy after the job\n");
    std::abort();
  }
  return 0;
}
