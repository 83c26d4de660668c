// SPDX-License-Identifier: MIT
// The adapter library's reading of what comes over USB: setup records, response blocks
// against the command block they answer, and serial texts, from any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarvik2lib/SerialNumber.h"
#include "wire/Tarvik2Wire.h"

using namespace chipwright::wire;
using tarvik2::kSerialSuffixLength;
using tarvik2::SerialSuffix;
using tarvik2::SerialSuffixValue;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size >= setup::kSize) {
    uint8_t again[setup::kSize];
    EncodeSetup(DecodeSetup(data), again);
    for (std::size_t i = 0; i < setup::kSize; ++i) {
      if (again[i] != data[i]) std::abort();
    }
  }
  // Exact-size copies, so that a read past either end is seen.
  const std::size_t half = size / 2;
  const std::vector<uint8_t> command(data, data + half);
  const std::vector<uint8_t> response(data + half, data + size);
  ResponseAnswersOtherCommand(command.data(), command.size(), response.data(), response.size());
  const std::string serial = DecodeSerialText(data, size);
  if (serial.size() > serial_text::kMaxChars) std::abort();
  if (SerialSuffix(serial).size() > kSerialSuffixLength) std::abort();
  SerialSuffixValue(serial);
  return 0;
}
