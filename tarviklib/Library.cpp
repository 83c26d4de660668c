// SPDX-License-Identifier: MIT
#include "tarviklib/Library.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/UserSettings.h"
#include "tarviklib/TransportChoice.h"

namespace tarvik {

namespace {

// How long a slave reception waits before it asks the adapter again.
constexpr int kSlavePollMs = 500;

}  // namespace

int32_t ExecuteCdb(scsi::Device& device, const Cdb& cdb, std::span<const uint8_t> sent,
                   std::span<uint8_t> received) {
  const bool out = cdb.direction == scsi::DataDirection::Out;
  const bool in = cdb.direction == scsi::DataDirection::In;
  const std::size_t length = out ? sent.size() : in ? received.size() : 0;
  const bool oneByte = length == 1;
  uint8_t scratch[2] = {};
  scsi::Command command;
  command.cdb = {cdb.bytes.data(), cdb.length};
  command.direction = cdb.direction;
  if (out) {
    if (oneByte) scratch[0] = sent[0];
    command.out = oneByte ? std::span<const uint8_t>(scratch) : sent;
  } else if (in) {
    command.in = oneByte ? std::span<uint8_t>(scratch) : received;
  }

  scsi::Outcome outcome;
  device.Execute(command, &outcome);
  const int32_t result = ResultOfOutcome(outcome);
  if (result != 0 || !in || length == 0) return result;
  const std::size_t offered = command.in.size();
  const std::size_t moved = offered - std::min(outcome.residual, offered);
  if (moved < length) return TARVIK_ERR_COMM;
  if (oneByte) received[0] = scratch[0];
  return 0;
}

Library& Library::Instance() {
  static Library library;
  return library;
}

Library::Library() = default;

Library::~Library() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    m_slaveFlag = false;
  }
  m_slaveWake.notify_all();
  for (SlaveThread& t : m_slaveThreads) {
    if (t.thread.joinable()) t.thread.join();
  }
}

std::unique_ptr<scsi::Transport> Library::MakeTransport() {
  // Read each time adapters are looked for, so that a program may choose the simulator (or
  // another node pattern) before its first open.
  std::string error;
  const platform::TarvikapiSettings settings = platform::UserSettings::Load().Tarvikapi();
  for (const std::string& line : settings.ignored) std::fprintf(stderr, "%s\n", line.c_str());
  auto transport = CreateLibraryTransport(
      settings,
      CaptureWriter(settings.capture,
                    settings.captureLimit.value_or(chipwright::transport::usb::kDefaultCaptureLimit)),
      &error);
  if (!error.empty()) std::fprintf(stderr, "tarvikapi: simulator not attached: %s\n", error.c_str());
  return transport;
}

std::shared_ptr<chipwright::transport::usb::PcapWriter> Library::CaptureWriter(const std::string& path,
                                                                 uint64_t sizeLimit) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (path == m_capturePath) return m_captureWriter;
  m_capturePath = path;
  m_captureWriter.reset();
  if (path.empty()) return nullptr;
  std::string error;
  m_captureWriter = chipwright::transport::usb::PcapWriter::Create(path, &error, sizeLimit);
  if (!m_captureWriter) {
    std::fprintf(stderr,
                 "tarvikapi: cannot create the capture file \"%s\" (%s); continuing without a capture\n",
                 path.c_str(), error.c_str());
  }
  return m_captureWriter;
}

std::unique_ptr<scsi::Device> Library::OpenAdapter(scsi::Transport& transport, int number) {
  int osError = 0;
  std::unique_ptr<scsi::Device> device = transport.Open(number, &osError);
  if (!device) return nullptr;
  uint8_t inquiry[scsi::kInquiryLength] = {};
  const int32_t result = ExecuteCdb(*device, InquiryCdb(), {}, inquiry);
  if (result != 0 || !scsi::IdentifiesAdapter(inquiry)) return nullptr;
  return device;
}

std::vector<int> Library::FindAdapters() {
  std::unique_ptr<scsi::Transport> transport = MakeTransport();
  std::vector<int> numbers;
  for (int n = kFirstNodeNumber; n <= kLastNodeNumber; ++n) {
    // Identification only: the node is closed again at once.
    if (OpenAdapter(*transport, n)) numbers.push_back(n);
  }
  return numbers;
}

TARVIK_HANDLE Library::AddHandle(std::unique_ptr<scsi::Device> device) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const TARVIK_HANDLE handle = m_nextHandle++;
  m_handles[handle] = std::move(device);
  return handle;
}

TARVIK_HANDLE Library::Open(int32_t* result) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_open) {
      *result = TARVIK_ERR_ALREADY_OPEN;
      return 0;
    }
  }
  std::unique_ptr<scsi::Transport> transport = MakeTransport();
  std::unique_ptr<scsi::Device> device;
  for (int n = kFirstNodeNumber; n <= kLastNodeNumber && !device; ++n) {
    device = OpenAdapter(*transport, n);
  }
  if (!device) {
    *result = TARVIK_ERR_NOT_CONNECTED;
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_open) {  // another thread opened meanwhile
      *result = TARVIK_ERR_ALREADY_OPEN;
      return 0;
    }
    m_open = true;
  }
  *result = 0;
  return AddHandle(std::move(device));
}

TARVIK_HANDLE Library::OpenNumber(int32_t number, int32_t* result) {
  std::unique_ptr<scsi::Transport> transport = MakeTransport();
  // Identified as well: a node that is not the adapter never gets a handle, so no vendor
  // command can reach it.
  std::unique_ptr<scsi::Device> device =
      number >= kFirstNodeNumber && number <= kLastNodeNumber ? OpenAdapter(*transport, number)
                                                              : nullptr;
  if (!device) {
    *result = TARVIK_ERR_NOT_CONNECTED;
    return 0;
  }
  *result = 0;
  return AddHandle(std::move(device));
}

int32_t Library::Close(TARVIK_HANDLE handle) {
  std::shared_ptr<scsi::Device> device;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
    if (handle == 0 || handle == -1) return 0;
    auto it = m_handles.find(handle);
    if (it != m_handles.end()) {
      device = std::move(it->second);
      m_handles.erase(it);
    }
    if (handle == m_slaveHandle) {
      m_slaveHandle = 0;
      m_slaveFlag = false;
    }
  }
  m_slaveWake.notify_all();
  // A slave thread may still hold the device; the node closes with the last holder.
  return 0;
}

std::shared_ptr<scsi::Device> Library::DeviceOf(TARVIK_HANDLE handle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_handles.find(handle);
  return it == m_handles.end() ? nullptr : it->second;
}

int32_t Library::Run(TARVIK_HANDLE handle, const Cdb& cdb, std::span<const uint8_t> sent,
                     std::span<uint8_t> received) {
  std::shared_ptr<scsi::Device> device = DeviceOf(handle);
  if (!device) return EBADF;
  return ExecuteCdb(*device, cdb, sent, received);
}

void Library::NoteModeChange(TARVIK_HANDLE handle, int32_t mode) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (mode & 0x02) {
      m_slaveHandle = handle;
      m_slaveFlag = true;
      return;
    }
    if (handle != m_slaveHandle) return;
    m_slaveHandle = 0;
    m_slaveFlag = false;
  }
  m_slaveWake.notify_all();
}

bool Library::WaitWhileSlave(int ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_slaveWake.wait_for(lock, std::chrono::milliseconds(ms),
                       [this] { return !m_slaveFlag || m_stopping; });
  return m_slaveFlag && !m_stopping;
}

void Library::StartSlaveReception(TARVIK_HANDLE handle, bool i2c, int32_t deliveryMode,
                                  TARVIK_SLAVE_CALLBACK callback,
                                  const TARVIK_NOTIFY_TARGET* window) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Threads that have delivered their block are joined here, so that none piles up.
  for (auto it = m_slaveThreads.begin(); it != m_slaveThreads.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = m_slaveThreads.erase(it);
    } else {
      ++it;
    }
  }
  SlaveRequest& request = i2c ? m_slaveI2c : m_slaveSpi;
  request.handle = handle;
  request.deliveryMode = deliveryMode;
  request.callback = callback;
  request.window = window ? *window : TARVIK_NOTIFY_TARGET{};
  if (m_stopping) return;
  SlaveThread t;
  t.done = std::make_shared<std::atomic<bool>>(false);
  auto done = t.done;
  t.thread = std::thread([this, i2c, done] {
    ReceiveSlaveBlock(i2c);
    done->store(true);
  });
  m_slaveThreads.push_back(std::move(t));
}

void Library::ReceiveSlaveBlock(bool i2c) {
  SlaveRequest request;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_slaveFlag) return;
    request = i2c ? m_slaveI2c : m_slaveSpi;
  }
  std::shared_ptr<scsi::Device> device = DeviceOf(request.handle);
  if (!device) return;
  uint8_t status[kSlaveStatusLength] = {};
  uint16_t length = 0;
  for (;;) {
    Cdb statusCdb(i2c ? kOpI2cSlaveStatus : kOpSpiSlaveStatus, scsi::DataDirection::In);
    statusCdb.DataLength(kSlaveStatusLength);
    if (ExecuteCdb(*device, statusCdb, {}, status) != 0) return;
    length = platform::LoadBe16(status);
    if (length != 0) break;
    if (!WaitWhileSlave(kSlavePollMs)) return;
  }
  // The adapter may announce more than the buffer holds: take what fits.
  const uint16_t take = std::min<uint16_t>(length, TARVIK_SLAVE_BUFFER_SIZE);
  Cdb dataCdb(i2c ? kOpI2cSlaveData : kOpSpiSlaveData, scsi::DataDirection::In);
  dataCdb.DataLength(take);
  uint8_t* buffer;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    buffer = m_slaveBuffer;
    std::copy(status, status + kSlaveStatusLength, m_slaveStatus.begin());
  }
  if (ExecuteCdb(*device, dataCdb, {}, {buffer, take}) != 0) return;
  if (request.deliveryMode != 0) {
    if (request.window.callback) {
      request.window.callback(request.window.context, TARVIK_SLAVE_MESSAGE, take,
                              reinterpret_cast<intptr_t>(buffer));
    }
  } else if (request.callback) {
    request.callback(take, buffer);
  }
}

std::array<uint8_t, 4> Library::SlaveStatusBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return {m_slaveStatus[2], m_slaveStatus[3], m_slaveStatus[4], m_slaveStatus[5]};
}

}  // namespace tarvik
