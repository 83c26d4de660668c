// SPDX-License-Identifier: MIT
#include "tarvik2lib/UsbRequest.h"

#include <climits>

namespace tarvik2 {

namespace {

unsigned TransportTimeout(int64_t timeoutMs) {
  if (timeoutMs < 0) return 0;  // no limit
  if (timeoutMs == 0) return 1;
  if (timeoutMs > static_cast<int64_t>(UINT_MAX)) return UINT_MAX;
  return static_cast<unsigned>(timeoutMs);
}

}  // namespace

UsbRequest::UsbRequest(usb::Device& device, usb::EndpointType type, uint8_t endpoint)
    : m_device(device) {
  m_transfer.type = type;
  m_transfer.endpoint = endpoint;
  m_transfer.onComplete = [this](usb::Transfer&) {
    std::shared_ptr<Event> event = m_event;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_pending = false;
      m_finished = true;
      m_finishedChanged.notify_all();
    }
    event->Set();
  };
}

UsbRequest::~UsbRequest() {
  bool pending;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    pending = m_pending;
  }
  if (pending) {
    m_device.Cancel(&m_transfer);
    WaitUntilFinished();
  }
}

bool UsbRequest::Submit(int64_t timeoutMs) {
  m_transfer.timeoutMs = TransportTimeout(timeoutMs);
  m_transfer.status = usb::TransferStatus::Error;
  m_transfer.actualLength = 0;
  m_event->Reset();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending = true;
    m_finished = false;
  }
  if (m_device.Submit(&m_transfer)) return true;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pending = false;
  return false;
}

bool UsbRequest::Send(std::span<const uint8_t> bytes, int64_t timeoutMs) {
  m_transfer.out = bytes;
  m_transfer.in = {};
  return Submit(timeoutMs);
}

bool UsbRequest::Receive(std::span<uint8_t> room, int64_t timeoutMs) {
  m_transfer.out = {};
  m_transfer.in = room;
  return Submit(timeoutMs);
}

bool UsbRequest::StartControl(const chipwright::wire::SetupPacket& setup,
                              std::span<uint8_t> data, int64_t timeoutMs) {
  chipwright::wire::EncodeSetup(setup, m_transfer.setup);
  m_transfer.SetDataStage(data);
  return Submit(timeoutMs);
}

bool UsbRequest::Await(int64_t timeoutMs) {
  int64_t limit = timeoutMs < 0 ? kWaitForever : timeoutMs + kWaitMarginMs;
  m_event->Wait(limit);
  return Finished();
}

void UsbRequest::Cancel() {
  bool pending;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    pending = m_pending;
  }
  if (pending) m_device.Cancel(&m_transfer);
}

void UsbRequest::WaitUntilFinished() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_finishedChanged.wait(lock, [this] { return !m_pending; });
}

bool UsbRequest::Finished() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_finished;
}

bool UsbRequest::Completed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_finished && m_transfer.status == usb::TransferStatus::Completed;
}

usb::TransferStatus UsbRequest::Status() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The transport writes the status just before it reports the end.
  return m_finished ? m_transfer.status : usb::TransferStatus::Error;
}

std::size_t UsbRequest::ActualLength() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_finished ? m_transfer.actualLength : 0;
}

void CleanPipe(usb::Device& device, uint8_t endpoint, UsbRequest* request, UsbRequest* other) {
  device.AbortPipe(endpoint);
  for (UsbRequest* r : {request, other}) {
    if (!r) continue;
    r->Cancel();
    r->WaitUntilFinished();
  }
  device.ClearHalt(endpoint);
}

}  // namespace tarvik2
