// SPDX-License-Identifier: MIT
// Figures of a long operation's progress, as the command line's bar and the window's status
// line show them: the share done, the bytes, the rate and the time left.
#pragma once

#include <cstdint>
#include <string>

namespace chipwright {

struct ProgressFigures {
  double fraction = 0;        // 0 … 1
  uint64_t bytes = 0;         // done, of total
  uint64_t total = 0;         // 0: a share of the work only, without bytes
  double bytesPerSecond = 0;  // 0 while unknown
  double secondsLeft = -1;    // negative while unknown
};

// The figures of `position` within [minimum, maximum] after `seconds` of work, for an
// operation over totalBytes (0 when it is not counted in bytes). Rate and time left stay
// unknown until some work is done.
ProgressFigures MeasureProgress(int minimum, int maximum, int position, uint64_t totalBytes,
                                double seconds);

// "1.5 MiB", "512 B", "16.0 KiB".
std::string FormatBytes(uint64_t bytes);
// "0:07", "1:02:03".
std::string FormatDuration(double seconds);

}  // namespace chipwright
