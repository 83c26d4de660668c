// How long the adapter's SPI bus takes: the clock it really runs and the time of a transfer.
#pragma once

#include <algorithm>
#include <cstdint>

namespace sim::bus_timing {

// The adapter's SPI clock is its 48 MHz base clock divided by a whole number: the smallest
// divider whose clock does not exceed the request (50 MHz asked runs at 48, 20 MHz at 16).
constexpr uint32_t kSpiBaseClockHz = 48000000;
// Below this the adapter's clock does not go; slower requests run at it.
constexpr uint32_t kSpiSlowestHz = 1000;

constexpr uint32_t SpiActualHz(uint32_t requestedHz) {
  if (requestedHz == 0) return 0;
  uint32_t divider = (kSpiBaseClockHz + requestedHz - 1) / requestedHz;
  return kSpiBaseClockHz / std::max<uint32_t>(divider, 1);
}

// Microseconds that BYTES take on LINES data lines (1, 2 or 4) at the adapter's real clock
// for a request of REQUESTEDHZ: eight clocks per byte on one line, four on two, two on four.
constexpr double SpiTransferMicros(double bytes, int lines, uint32_t requestedHz) {
  uint32_t hz = std::max(SpiActualHz(requestedHz), kSpiSlowestHz);
  return bytes * 8.0e6 / (static_cast<double>(hz) * std::max(lines, 1));
}

}  // namespace sim::bus_timing
