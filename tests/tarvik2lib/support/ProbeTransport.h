// SPDX-License-Identifier: MIT
// A pass-through transport for tests: every request goes unchanged to the transport below
// (the simulator), and the probe notes what the library sent — setup packets, the bytes of
// OUT requests — and how often it enumerated and opened adapters. It can also refuse one
// kind of control request, to show what the library does when a request cannot start, and
// answer the buffer state with one record for ever.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "transport/UsbTransport.h"

namespace tarvik2::test_support {

namespace usb = chipwright::transport::usb;

struct SentRequest {
  usb::EndpointType type = usb::EndpointType::Bulk;
  uint8_t endpoint = 0;
  std::vector<uint8_t> setup;  // control requests: the 8 setup bytes
  std::vector<uint8_t> data;   // OUT requests: the bytes handed over
  std::size_t length = 0;
  unsigned timeoutMs = 0;
};

class ProbeLog {
 public:
  void Add(SentRequest request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::move(request));
  }
  std::vector<SentRequest> Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
  }
  std::atomic<uint64_t> enumerations{0};
  std::atomic<uint64_t> opens{0};
  // A vendor request (bRequest) that the probe refuses to start, as a transport does that
  // cannot take a request; -1 = none.
  std::atomic<int> refusedRequest{-1};
  // While set, the buffer state (request 0x42) is answered by the probe itself, always
  // with both buffers wholly free, as an adapter would whose state never changes.
  std::atomic<bool> frozenBufferState{false};

 private:
  mutable std::mutex m_mutex;
  std::vector<SentRequest> m_requests;
};

class ProbeTransport : public usb::Transport {
 public:
  ProbeTransport(std::unique_ptr<usb::Transport> inner, std::shared_ptr<ProbeLog> log)
      : m_inner(std::move(inner)), m_log(std::move(log)) {}

  const char* Name() const override { return m_inner->Name(); }
  std::vector<usb::DeviceInfo> Enumerate(bool updateMode) override {
    ++m_log->enumerations;
    return m_inner->Enumerate(updateMode);
  }
  std::unique_ptr<usb::Device> Open(const usb::DeviceInfo& info) override;

 private:
  std::unique_ptr<usb::Transport> m_inner;
  std::shared_ptr<ProbeLog> m_log;
};

}  // namespace tarvik2::test_support
