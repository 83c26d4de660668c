// SPDX-License-Identifier: MIT
// The part the control-layer benchmarks program: a plain SPI NOR Flash of a given size with
// 256-byte pages, 3-byte addresses and the common instruction set, and the adapter settings
// its job runs with.
#pragma once

#include <cstdint>

#include "model/Records.h"

namespace bench_support {

struct SpiFlashPart {
  chipwright::MemoryDevice device;
  chipwright::SpiInstructionSet instructions{0x03, 0x02, 0x04, 0x06, 0x05, 0x01, 0xC7};
  chipwright::AdapterSettings settings;

  explicit SpiFlashPart(uint32_t size) {
    device.name = "flash";
    device.deviceType = chipwright::kDeviceFlash;
    device.memorySize = static_cast<int32_t>(size);
    device.pageSize = 256;
    device.addressType = 3;
    device.bitWidth = 8;
  }
};

}  // namespace bench_support
