// SPDX-License-Identifier: MIT
#include "dialogs/HexByteField.h"

#include <cctype>
#include <cstdio>

#include "model/DeviceDatabase.h"

namespace chipwright {

std::string FilterHexFieldText(std::string_view typed, std::size_t maxLength) {
  std::string text;
  for (char c : typed) {
    // The limit counts kept characters, not typed ones: with a limit of 3, "0x9Fh" loses the x and
    // becomes "09F".
    if (text.size() >= maxLength) break;
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isdigit(u) || (u >= 'A' && u <= 'F') || c == 'h' || c == 'H')
      text += c;
    else if (u >= 'a' && u <= 'f')
      text += static_cast<char>(std::toupper(u));
  }
  return text;
}

uint8_t HexFieldValue(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  // Larger numbers wrap instead of failing: 300 is 0x12C and leaves 0x2C.
  return static_cast<uint8_t>(ParseNumber("0" + std::string(text.substr(begin, end - begin))) & 0xFF);
}

std::string FormatHexField(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

}  // namespace chipwright
