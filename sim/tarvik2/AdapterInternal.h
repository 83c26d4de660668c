// What the source files of the simulated adapter share and nothing else includes: the
// device object the library opens, and the short spin the USB and firmware threads use
// before they sleep.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "sim/tarvik2/Adapter.h"

namespace sim {

constexpr auto kSpinTime = std::chrono::microseconds(60);

// Polls a condition for a short while without sleeping; true as soon as it holds.
template <class Condition>
bool SpinUntil(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + kSpinTime;
  do {
    for (int i = 0; i < 64; ++i) {
      if (condition()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (std::chrono::steady_clock::now() < end);
  return condition();
}

// An opened adapter as the library holds it.
class SimDevice : public tarvik2::usb::Device {
 public:
  SimDevice(std::shared_ptr<Adapter> adapter, tarvik2::usb::DeviceInfo info)
      : m_adapter(std::move(adapter)), m_info(std::move(info)) {}
  ~SimDevice() override { m_adapter->CloseDevice(this); }

  const tarvik2::usb::DeviceInfo& Info() const override { return m_info; }
  bool Submit(tarvik2::usb::Transfer* transfer) override { return m_adapter->Submit(this, transfer); }
  void Cancel(tarvik2::usb::Transfer* transfer) override { m_adapter->Cancel(this, transfer); }
  void AbortPipe(uint8_t endpoint) override { m_adapter->AbortPipe(this, endpoint); }
  bool ClearHalt(uint8_t) override { return m_adapter->Present(); }
  bool ResetPort() override { return m_adapter->Present(); }
  bool ScsiPassThroughDataIn(const uint8_t*, std::size_t, uint8_t*, std::size_t*,
                             std::string* reason) override {
    if (reason) *reason = "the simulated adapter has no SCSI pass-through";
    return false;
  }

  // Requests submitted and not yet completed; guarded by the adapter's mutex.
  int m_outstanding = 0;

 private:
  std::shared_ptr<Adapter> m_adapter;
  tarvik2::usb::DeviceInfo m_info;
};

}  // namespace sim
