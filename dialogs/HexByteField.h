// SPDX-License-Identifier: MIT
// The hex byte fields of the custom-part dialogs (opcodes, dummy counts, quad operands, the
// I2C device address): what a field accepts as it is typed, the byte it stands for, and how
// a byte is shown in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace chipwright {

inline constexpr int kHexFieldMaxLength = 3;

// The field's text after typing: only 0-9, A-F (a-f turned upper case) and h/H are kept,
// at most maxLength characters (three for a byte; the sector dialog's addresses take nine).
std::string FilterHexFieldText(std::string_view typed, std::size_t maxLength = kHexFieldMaxLength);
// The byte of a field: its trimmed text with "0" put in front, read by the data files'
// number rules, low eight bits. "A0h" is 0xA0, "10" is decimal 10, "FF" (no "h") is 0, an
// empty field 0.
uint8_t HexFieldValue(std::string_view text);
// "%02Xh": 0xA0 is shown as "A0h".
std::string FormatHexField(uint8_t value);

}  // namespace chipwright
