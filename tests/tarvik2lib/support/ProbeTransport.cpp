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
    sent.length = transfer->Length();
    sent.timeoutMs = transfer->timeoutMs;
    if (transfer->type == usb::EndpointType::Control)
      sent.setup.assign(transfer->setup, transfer->setup + 8);
    sent.data.assign(transfer->out.begin(), transfer->out.end());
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
      transfer->actualLength = std::min(transfer->in.size(), sizeof whollyFree);
      std::copy(whollyFree, whollyFree + transfer->actualLength, transfer->in.begin());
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
  bool ScsiPassThroughDataIn(std::span<const uint8_t> cdb, std::span<uint8_t> data,
                             std::size_t* length, std::string* reason) override {
    return m_inner->ScsiPassThroughDataIn(cdb, data, length, reason);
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
