// SPDX-License-Identifier: MIT
// Ctrl-C (SIGINT) and SIGTERM during a device command. While an InterruptWatch lives, the
// signal does not end the program: it is noted, so that the command can stop the adapter,
// clean up, say what the chip may now hold and exit with 128 + the signal's number. A second
// signal of the same kind ends the program as usual.
#pragma once

namespace cli {

class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The signal seen since the watch began, or 0.
  static int Signal();
};

}  // namespace cli
