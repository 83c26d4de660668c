// SPDX-License-Identifier: MIT
// The interrupt monitor: a thread per unit that reads the adapter's interrupt reports and
// notifies the callback registered with tarvik2_init of each one.
#include <algorithm>
#include <cstring>

#include "tarvik2lib/Library.h"
#include "tarvik2lib/UnitUse.h"
#include "tarvik2lib/UsbRequest.h"
#include "wire/Tarvik2Wire.h"

namespace tarvik2 {

namespace {

constexpr int64_t kMonitorStartWaitMs = 10000;
constexpr intptr_t kNotifyAlert = 0x10000;
constexpr intptr_t kNotifyReadNotStarted = -2;

}  // namespace

intptr_t Library::MonitorNotification(const uint8_t report[wire::report::kSize]) {
  // The first of these bits decides; bit 1 of byte 0 is not reported.
  static constexpr struct {
    std::size_t byte;
    uint8_t bit;
    intptr_t notification;
  } kOrder[] = {{0, 0x80, kNotifyAlert}, {0, 0x40, 0x20000},  {0, 0x20, 0x40000},
                {0, 0x10, 0x80000},      {0, 0x08, 0x100000}, {0, 0x04, 0x200000},
                {0, 0x01, 0x400000},     {1, 0x01, 0x800000}};
  for (const auto& entry : kOrder) {
    if (report[entry.byte] & entry.bit) return entry.notification;
  }
  return 0;
}

int32_t Library::StartInterrupt(uint8_t unit) {
  if (m_endAlert.exchange(false)) {
    Notify(TARVIK2_INTERRUPT_MESSAGE, DeviceOrdinal(unit), kNotifyAlert);
    return 0;
  }
  MonitorSlot& slot = m_monitors[unit];
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (slot.running) return TARVIK2_E_MONITOR_RUNNING;
  if (slot.thread.joinable()) slot.thread.join();  // a monitor that ended by itself
  slot.running = true;
  slot.started.Reset();
  slot.stop = std::make_shared<Event>();
  slot.thread = std::thread([this, unit, stop = slot.stop] { RunMonitor(unit, stop); });
  slot.started.Wait(kMonitorStartWaitMs);
  return 0;
}

void Library::RunMonitor(uint8_t unit, std::shared_ptr<Event> stop) {
  MonitorSlot& slot = m_monitors[unit];
  {
    // The unit stays busy, so no sweep of another transfer closes it under the pending read.
    UnitUse use(*this, unit, BusyKind::Interrupt, UnitUse::Attempts::WithRetries);
    usb::Device* device = use.Device();
    for (bool more = device != nullptr; more;) {
      uint8_t report[wire::report::kSize] = {};
      UsbRequest read(*device, usb::EndpointType::Interrupt, usb::kEndpointInterrupt);
      const bool accepted = read.Receive(report, -1);
      slot.started.Set();
      if (!accepted) {
        Notify(TARVIK2_INTERRUPT_MESSAGE, DeviceOrdinal(unit), kNotifyReadNotStarted);
        break;
      }
      Event::WaitAny(*read.CompletionEvent(), *stop, -1);
      if (!read.Finished()) {
        // Stopped: the read must not outlive its buffer.
        read.Cancel();
        read.WaitUntilFinished();
      }
      const bool received = read.Completed() && read.ActualLength() == sizeof report;
      if (!received) std::memset(report, 0, sizeof report);
      {
        std::lock_guard<std::mutex> lock(m_lastReportMutex);
        std::memcpy(m_lastReport, report, sizeof report);
      }
      if (stop->IsSet() || !received) break;
      const intptr_t notification = MonitorNotification(report);
      if (notification != 0) Notify(TARVIK2_INTERRUPT_MESSAGE, DeviceOrdinal(unit), notification);
      more = notification != 0 && notification != kNotifyAlert;
    }
  }
  slot.running = false;
  slot.started.Set();
}

int32_t Library::StopInterrupt(uint8_t unit) {
  MonitorSlot& slot = m_monitors[unit];
  std::thread ending;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.running && !slot.thread.joinable()) return 0;
    if (slot.stop) slot.stop->Set();
    ending = std::move(slot.thread);
  }
  if (ending.joinable()) ending.join();
  return 0;
}

int64_t Library::ReportWaitLimitMs(uint8_t unit) const {
  return m_monitors[unit].running ? kControlTimeoutMs : kBulkReadTimeoutMs;
}

void Library::StopAllMonitors() {
  for (int unit = 0; unit < kUnitCount; ++unit) StopInterrupt(static_cast<uint8_t>(unit));
}

int32_t Library::GetInterrupt(void* buffer, uint8_t length) {
  if (!buffer) return -1;
  std::lock_guard<std::mutex> lock(m_lastReportMutex);
  std::memcpy(buffer, m_lastReport, std::min<std::size_t>(length, sizeof m_lastReport));
  return 0;
}

}  // namespace tarvik2
