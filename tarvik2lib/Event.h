// SPDX-License-Identifier: MIT
// A manual-reset event: once set it stays set, waking every waiter, until it is reset.
// WaitAny waits for the first of two events, as the bulk exchange does for "the write
// finished" or "a report arrived".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tarvik2 {

// Time-out value meaning "no limit".
inline constexpr int64_t kWaitForever = -1;

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // The caller keeps the event alive until Set has returned, also when a waiter would
  // destroy it as soon as it wakes.
  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event is (or becomes) set within timeoutMs; kWaitForever or any negative
  // value waits without limit.
  bool Wait(int64_t timeoutMs);

  // 0 when a is set, 1 when b is set (a wins when both are), -1 on time-out.
  static int WaitAny(Event& a, Event& b, int64_t timeoutMs);

 private:
  struct Waiter {
    std::mutex mutex;
    std::condition_variable wake;
    bool fired = false;
  };
  void Attach(Waiter* waiter);
  void Detach(Waiter* waiter);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_set = false;
  std::vector<Waiter*> m_waiters;
};

}  // namespace tarvik2
