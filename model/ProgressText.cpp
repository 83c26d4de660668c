// SPDX-License-Identifier: MIT
#include "model/ProgressText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace chipwright {

ProgressFigures MeasureProgress(int minimum, int maximum, int position, uint64_t totalBytes,
                                double seconds) {
  ProgressFigures f;
  const double span = static_cast<double>(maximum) - minimum;
  const double done = std::clamp(static_cast<double>(position) - minimum, 0.0, std::max(span, 0.0));
  f.fraction = span > 0 ? done / span : 1.0;
  f.total = totalBytes;
  f.bytes = static_cast<uint64_t>(std::llround(f.fraction * static_cast<double>(f.total)));
  if (seconds > 0.05 && f.fraction > 0) {
    f.bytesPerSecond = f.bytes / seconds;
    f.secondsLeft = seconds * (1.0 - f.fraction) / f.fraction;
  }
  return f;
}

std::string FormatBytes(uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  }
  return text;
}

std::string FormatDuration(double seconds) {
  const long total = std::lround(std::max(seconds, 0.0));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

}  // namespace chipwright
