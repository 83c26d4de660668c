// SPDX-License-Identifier: MIT
#include "cli/DisplayWidth.h"

#include <algorithm>
#include <cstddef>

namespace cli {

int DisplayWidth(std::string_view text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    width += length >= 3 ? 2 : 1;
    i += length;
  }
  return width;
}

namespace {

std::string Spaces(std::string_view text, int width) {
  return std::string(static_cast<std::size_t>(std::max(width - DisplayWidth(text), 0)), ' ');
}

}  // namespace

std::string PadRight(std::string_view text, int width) { return std::string(text) + Spaces(text, width); }

std::string PadLeft(std::string_view text, int width) { return Spaces(text, width) + std::string(text); }

}  // namespace cli
