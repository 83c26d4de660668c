// SPDX-License-Identifier: MIT
// The frame around every transfer of a unit: sweep the units left open idle, then mark the
// unit busy and open its adapter (under the unit's own lock), then, when the transfer is
// done, clear the mark, close the adapter when nothing else uses it, and sweep again. The
// transfer keeps its own reference to the adapter, so that no close of another thread can
// take it away underneath a running request.
#pragma once

#include <memory>

#include "tarvik2lib/Library.h"

namespace tarvik2 {

class Library::UnitUse {
 public:
  enum class Attempts { Once, WithRetries };
  enum class SweepAfter { Yes, No };

  UnitUse(Library& library, uint8_t unit, BusyKind kind, Attempts attempts,
          SweepAfter sweepAfter = SweepAfter::Yes)
      : m_library(library), m_unit(unit), m_kind(kind), m_sweepAfter(sweepAfter) {
    m_library.SweepIdleHandles();
    UnitSlot& slot = m_library.m_slots[unit];
    std::lock_guard<std::mutex> lock(slot.useMutex);
    ++slot.busy[static_cast<std::size_t>(kind)];
    m_device = m_library.AcquireUnit(unit, attempts == Attempts::WithRetries);
  }

  ~UnitUse() {
    bool leftOpen = false;
    {
      UnitSlot& slot = m_library.m_slots[m_unit];
      std::lock_guard<std::mutex> lock(slot.useMutex);
      --slot.busy[static_cast<std::size_t>(m_kind)];
      m_device.reset();
      if (slot.device && Library::Idle(slot)) {
        if (m_sweepAfter == SweepAfter::Yes) slot.device.reset();
        else leftOpen = true;
      }
    }
    if (leftOpen) m_library.ListIdleOpen(m_unit);
    if (m_sweepAfter == SweepAfter::Yes) m_library.SweepIdleHandles();
  }

  UnitUse(const UnitUse&) = delete;
  UnitUse& operator=(const UnitUse&) = delete;

  // Null when the unit has no adapter.
  usb::Device* Device() const { return m_device.get(); }

 private:
  Library& m_library;
  uint8_t m_unit;
  BusyKind m_kind;
  SweepAfter m_sweepAfter;
  std::shared_ptr<usb::Device> m_device;
};

// Registers a request's completion event as the unit's wait of one kind for the cancel
// functions, and withdraws it again (unless a cancel already took it) when it goes.
class Library::WaitRegistration {
 public:
  WaitRegistration(Library& library, uint8_t unit, WaitKind kind,
                   const std::shared_ptr<Event>& event)
      : m_slot(library.m_slots[unit]), m_index(static_cast<std::size_t>(kind)), m_event(event) {
    std::lock_guard<std::mutex> lock(m_slot.waitMutex);
    m_slot.waits[m_index] = m_event;
  }
  ~WaitRegistration() {
    std::lock_guard<std::mutex> lock(m_slot.waitMutex);
    if (m_slot.waits[m_index] == m_event) m_slot.waits[m_index].reset();
  }
  WaitRegistration(const WaitRegistration&) = delete;
  WaitRegistration& operator=(const WaitRegistration&) = delete;

 private:
  UnitSlot& m_slot;
  std::size_t m_index;
  std::shared_ptr<Event> m_event;
};

}  // namespace tarvik2
