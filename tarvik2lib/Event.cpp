// SPDX-License-Identifier: MIT
#include "tarvik2lib/Event.h"

#include <algorithm>
#include <chrono>

namespace tarvik2 {

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = true;
    // The waiter's mutex is always taken inside ours, never the other way round. A waiter
    // detaches under our mutex, so it is still there while it is woken.
    for (Waiter* waiter : m_waiters) {
      {
        std::lock_guard<std::mutex> waiterLock(waiter->mutex);
        waiter->fired = true;
      }
      waiter->wake.notify_all();
    }
  }
  // Woken once the mutex is free, so that a waiter does not wake only to wait for it.
  m_changed.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_set;
}

bool Event::Wait(int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (timeoutMs < 0) {
    m_changed.wait(lock, [this] { return m_set; });
    return true;
  }
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; });
}

void Event::Attach(Waiter* waiter) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_waiters.push_back(waiter);
  if (m_set) {
    std::lock_guard<std::mutex> waiterLock(waiter->mutex);
    waiter->fired = true;
  }
}

void Event::Detach(Waiter* waiter) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), waiter), m_waiters.end());
}

int Event::WaitAny(Event& a, Event& b, int64_t timeoutMs) {
  Waiter waiter;
  a.Attach(&waiter);
  b.Attach(&waiter);
  {
    std::unique_lock<std::mutex> lock(waiter.mutex);
    if (timeoutMs < 0) {
      waiter.wake.wait(lock, [&] { return waiter.fired; });
    } else {
      waiter.wake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return waiter.fired; });
    }
  }
  a.Detach(&waiter);
  b.Detach(&waiter);
  if (a.IsSet()) return 0;
  if (b.IsSet()) return 1;
  return -1;
}

}  // namespace tarvik2
