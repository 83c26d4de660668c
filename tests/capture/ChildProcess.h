// SPDX-License-Identifier: MIT
// Runs a piece of a test in a child process with its own environment, so that the adapter
// library, which reads its settings once when it loads, starts afresh for every scenario.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace capture_test {

struct ChildResult {
  bool exited = false;  // false: killed after the time-out, or crashed
  int exitCode = -1;
  std::string output;  // what body returned
  std::string error;   // why the child did not run or finish
};

// Forks; the child sets the variables, runs body and hands its text back. Call it only while
// the test program runs no other threads.
ChildResult RunInChildProcess(const std::vector<std::pair<std::string, std::string>>& environment,
                              const std::function<std::string()>& body, int timeoutSeconds = 60);

}  // namespace capture_test
