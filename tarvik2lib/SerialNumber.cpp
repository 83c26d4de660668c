// SPDX-License-Identifier: MIT
#include "tarvik2lib/SerialNumber.h"

#include <cstring>

#include "platform/ByteOrder.h"

namespace tarvik2 {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view SerialSuffix(std::string_view text) {
  if (text.size() <= kSerialSuffixLength) return text;
  return text.substr(text.size() - kSerialSuffixLength);
}

uint32_t SerialSuffixValue(std::string_view text) {
  uint32_t value = 0;
  for (char c : SerialSuffix(text)) {
    int digit = HexDigitValue(c);
    if (digit < 0) break;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

void EncodeFallbackSerialText(std::string_view configuredId,
                              uint8_t out[chipwright::wire::serial_text::kSize]) {
  std::memset(out, 0, chipwright::wire::serial_text::kSize);
  std::size_t at = 0;
  platform::StoreLe16(out + at, '0');
  at += 2;
  for (char c : SerialSuffix(configuredId)) {
    platform::StoreLe16(out + at, static_cast<uint8_t>(c));
    at += 2;
  }
}

}  // namespace tarvik2
