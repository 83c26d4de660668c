// SPDX-License-Identifier: MIT
// How long the adapter's buses take: the SPI clock it really runs, the time of an SPI
// transfer, and the time a block takes over its high-speed USB link.
#pragma once

#include <algorithm>
#include <cstddef>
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

// USB 2.0 high speed: bus time is cut into microframes of 125 us, and a bulk endpoint moves
// packets of at most 512 bytes. An idle bus fits at most 13 such packets into a microframe
// (53.2 MB/s); real hosts sustain 30-42 MB/s, and the model takes 10 packets, 40.96 MB/s.
constexpr double kUsbMicroframeMicros = 125;
constexpr uint32_t kUsbBulkPacketBytes = 512;
constexpr uint32_t kUsbBulkPacketsPerMicroframe = 10;

// Microseconds that one bulk transfer of BYTES takes on the link: whole packets (a short or
// empty one ends the transfer and still takes a packet's slot).
constexpr double UsbBulkMicros(std::size_t bytes) {
  const std::size_t packets =
      std::max<std::size_t>((bytes + kUsbBulkPacketBytes - 1) / kUsbBulkPacketBytes, 1);
  return static_cast<double>(packets) * kUsbMicroframeMicros / kUsbBulkPacketsPerMicroframe;
}

}  // namespace sim::bus_timing
