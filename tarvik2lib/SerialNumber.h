// SPDX-License-Identifier: MIT
// How the library names an adapter by its serial text: the last five characters, read as a
// hexadecimal number to bind the "UnitID%03d" settings, and the text a unit reports when its
// adapter is held by another process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/Tarvik2Wire.h"

namespace tarvik2 {

// The characters that name an adapter: the last five of its serial text.
inline constexpr std::size_t kSerialSuffixLength = 5;

// The last kSerialSuffixLength characters, or the whole text when it is shorter.
std::string_view SerialSuffix(std::string_view text);
// The value of the leading hexadecimal digits of the suffix of text; 0 when there are none.
uint32_t SerialSuffixValue(std::string_view text);
// The text a unit reports when its adapter is held elsewhere: "0" and then the suffix of the
// unit's configured id, widened to UTF-16LE in a zeroed serial-text buffer.
void EncodeFallbackSerialText(std::string_view configuredId,
                              uint8_t out[chipwright::wire::serial_text::kSize]);

}  // namespace tarvik2
