#include "model/UserInterface.h"

#include <thread>

namespace chipwright {

void UserInterface::WaitWhile(const std::function<bool()>& condition,
                              const std::function<void()>& progress,
                              std::chrono::milliseconds interval) {
  while (condition()) {
    std::this_thread::sleep_for(interval);
    if (progress) progress();
  }
}

}  // namespace chipwright
