// SPDX-License-Identifier: MIT
// What the source files of the simulated adapter share and nothing else includes: the
// device object the library opens.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "sim/tarvik2/Adapter.h"

namespace sim {

// An opened adapter as the library holds it.
class SimDevice : public chipwright::transport::usb::Device {
 public:
  SimDevice(std::shared_ptr<Adapter> adapter, chipwright::transport::usb::DeviceInfo info)
      : m_adapter(std::move(adapter)), m_info(std::move(info)) {}
  ~SimDevice() override { m_adapter->CloseDevice(this); }

  const chipwright::transport::usb::DeviceInfo& Info() const override { return m_info; }
  bool Submit(chipwright::transport::usb::Transfer* transfer) override { return m_adapter->Submit(this, transfer); }
  void Cancel(chipwright::transport::usb::Transfer* transfer) override { m_adapter->Cancel(this, transfer); }
  void AbortPipe(uint8_t endpoint) override { m_adapter->AbortPipe(this, endpoint); }
  bool ClearHalt(uint8_t) override { return m_adapter->Present(); }
  bool ResetPort() override { return m_adapter->Present(); }
  bool ScsiPassThroughDataIn(std::span<const uint8_t>, std::span<uint8_t>, std::size_t*,
                             std::string* reason) override {
    if (reason) *reason = "the simulated adapter has no SCSI pass-through";
    return false;
  }

  // Requests submitted whose completion has not run yet. Raised under the adapter's mutex;
  // lowered without it once a completion has run (Adapter::Deliver).
  std::atomic<int> m_outstanding{0};

 private:
  std::shared_ptr<Adapter> m_adapter;
  chipwright::transport::usb::DeviceInfo m_info;
};

}  // namespace sim
