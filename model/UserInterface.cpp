// SPDX-License-Identifier: MIT
#include "model/UserInterface.h"

namespace chipwright {

void UserInterface::WaitWhile(const std::function<bool()>& condition,
                              const std::function<void()>& progress,
                              std::chrono::milliseconds interval) {
  while (condition()) {
    PauseForWait(interval);
    if (progress) progress();
  }
}

void UserInterface::WakeWait() {
  {
    std::lock_guard<std::mutex> lock(m_wake.mutex);
    m_wake.woken = true;
  }
  m_wake.changed.notify_all();
}

void UserInterface::PauseForWait(std::chrono::milliseconds interval) {
  std::unique_lock<std::mutex> lock(m_wake.mutex);
  m_wake.changed.wait_for(lock, interval, [this] { return m_wake.woken; });
  m_wake.woken = false;
}

}  // namespace chipwright
