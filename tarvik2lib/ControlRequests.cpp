// SPDX-License-Identifier: MIT
// The vendor control requests of the tarvik2_ exports, each under apiLock, and the code
// reset with its polling thread.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tarvik2lib/Library.h"
#include "wire/Tarvik2Wire.h"

namespace tarvik2 {

int32_t Library::VendorRequestIn(uint8_t unit, uint8_t request, uint16_t value, uint16_t index,
                                 uint16_t length, void* out, std::size_t copyLength) {
  std::lock_guard<std::mutex> api(m_apiLock);
  std::vector<uint8_t> reply(length);
  int32_t result = ControlTransfer(unit, wire::kVendorFromDevice, request, value, index,
                                   length, reply.empty() ? nullptr : reply.data());
  if (out && copyLength > 0) std::memcpy(out, reply.data(), std::min<std::size_t>(copyLength, length));
  return result;
}

int32_t Library::VendorRequestOut(uint8_t unit, uint8_t request, uint16_t value, uint16_t index,
                                  uint16_t length, const void* data) {
  std::lock_guard<std::mutex> api(m_apiLock);
  std::vector<uint8_t> payload(length);
  if (data && length > 0) std::memcpy(payload.data(), data, length);
  return ControlTransfer(unit, wire::kVendorToDevice, request, value, index, length,
                         payload.empty() ? nullptr : payload.data());
}

int32_t Library::ResetCode(uint8_t unit, int32_t waitMs) {
  std::lock_guard<std::mutex> api(m_apiLock);
  int32_t result =
      ControlTransfer(unit, wire::kVendorToDevice, wire::REQ_RESET_CODE, 0, 0, 0, nullptr);
  if (result != 0) return result;

  // Owned by this call and its thread together: a thread that outlives its call keeps its
  // own event and flag and never sees those of a later call.
  struct ResetWait {
    Event confirmed;
    std::atomic<bool> polling{true};
  };
  auto wait = std::make_shared<ResetWait>();
  StartBackground([this, unit, wait] {
    uint8_t status[wire::reset_status::kSize];
    while (wait->polling) {
      // Preset to "not reset yet", so that only an answer can confirm the reset.
      std::memset(status, 0xFF, sizeof status);
      int32_t polled = ControlTransfer(unit, wire::kVendorFromDevice,
                                       wire::REQ_GET_RESET_STATUS, 0, 0, sizeof status, status);
      if (polled == 0 && status[wire::reset_status::kPending] == 0) break;
      // A failing request is asked again, but not in a tight loop.
      if (polled != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    wait->confirmed.Set();
  });
  bool confirmed = wait->confirmed.Wait(waitMs < 0 ? kWaitForever : waitMs);
  wait->polling = false;
  return confirmed ? 0 : kResetNotConfirmed;
}

}  // namespace tarvik2
