// SPDX-License-Identifier: MIT
// What every plain C export of the library shares: the unit and byte arguments cut to their
// low bits, and the one guard that keeps exceptions inside the library.
#pragma once

#include <cstdint>

namespace tarvik2 {

// The unit is the low byte of an export's first argument.
inline uint8_t Unit(int32_t unit) { return static_cast<uint8_t>(unit & 0xFF); }

template <typename Value>
constexpr uint8_t Low8(Value value) {
  return static_cast<uint8_t>(value & 0xFF);
}

// Runs work and gives its result; any exception (an allocation that fails for a huge length,
// a transport that throws) gives onFailure, since none may cross the C boundary.
template <typename Work>
int32_t Guarded(int32_t onFailure, Work&& work) noexcept {
  try {
    return work();
  } catch (...) {
    return onFailure;
  }
}

}  // namespace tarvik2
