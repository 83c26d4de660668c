// SPDX-License-Identifier: MIT
#include "tests/tarvik2lib/support/ProbeTransport.h"

#include <algorithm>
#include <cstring>

#include "wire/Tarvik2Wire.h"

namespace tarvik2::test_support {

namespace {

namespace wire = chipwright::wire;

class ProbeDevice : public usb::Device {
 public:
  ProbeDevice(std::unique_ptr<usb::Device> inner, std::shared_ptr<ProbeLog> log)
      : m_inner(std::move(inner)), m_log(std::move(log)) {}

  const usb::DeviceInfo& Info() const override { return m_inner->Info(); }

  bool Submit(usb::Transfer* transfer) override {
    SentRequest sent;
    sent.type = transfer->type;
    sent.endpoint = transfer->endpoint;
    sent.length = transfer->length;
    sent.timeoutMs = transfer->timeoutMs;
    bool toDevice;
    if (transfer->type == usb::EndpointType::Control) {
      sent.setup.assign(transfer->setup, transfer->setup + 8);
      toDevice = (transfer->setup[0] & usb::kEndpointDirectionIn) == 0;
    } else {
      toDevice = (transfer->endpoint & usb::kEndpointDirectionIn) == 0;
    }
    if (toDevice && transfer->buffer)
      sent.data.assign(transfer->buffer, transfer->buffer + transfer->length);
    bool refused = transfer->type == usb::EndpointType::Control &&
                   transfer->setup[1] == m_log->refusedRequest.load();
    const bool frozen = transfer->type == usb::EndpointType::Control &&
                        transfer->setup[1] == wire::REQ_GET_BUFFER_SIZE &&
                        m_log->frozenBufferState.load();
    m_log->Add(std::move(sent));
    if (refused) return false;
    if (frozen) {
      // Answered at once on the submitting thread, as the transport allows.
      const uint8_t whollyFree[wire::buffer_state::kSize] = {
          wire::buffer_state::kWhollyFree, wire::buffer_state::kWhollyFree,
          wire::buffer_state::kWhollyFree, wire::buffer_state::kWhollyFree};
      transfer->actualLength = std::min(transfer->length, sizeof whollyFree);
      std::memcpy(transfer->buffer, whollyFree, transfer->actualLength);
      transfer->status = usb::TransferStatus::Completed;
      transfer->onComplete(*transfer);
      return true;
    }
    return m_inner->Submit(transfer);
  }
  void Cancel(usb::Transfer* transfer) override { m_inner->Cancel(transfer); }
  void AbortPipe(uint8_t endpoint) override { m_inner->AbortPipe(endpoint); }
  bool ClearHalt(uint8_t endpoint) override { return m_inner->ClearHalt(endpoint); }
  bool ResetPort() override { return m_inner->ResetPort(); }
  bool ScsiPassThroughDataIn(const uint8_t* cdb, std::size_t cdbLength, uint8_t* data,
                             std::size_t* length, std::string* reason) override {
    return m_inner->ScsiPassThroughDataIn(cdb, cdbLength, data, length, reason);
  }

 private:
  std::unique_ptr<usb::Device> m_inner;
  std::shared_ptr<ProbeLog> m_log;
};

}  // namespace

std::unique_ptr<usb::Device> ProbeTransport::Open(const usb::DeviceInfo& info) {
  ++m_log->opens;
  std::unique_ptr<usb::Device> device = m_inner->Open(info);
  if (!device) return nullptr;
  return std::make_unique<ProbeDevice>(std::move(device), m_log);
}

}  // namespace tarvik2::test_support
