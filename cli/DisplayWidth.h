// SPDX-License-Identifier: MIT
// The columns a UTF-8 text takes on a terminal, for the tables and progress lines of the
// command line.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Characters of three or more bytes in UTF-8 (the Japanese ones) take two columns, all others
// one. A truncated sequence at the end counts as one character.
int DisplayWidth(std::string_view text);

// The text with spaces after it (PadRight) or before it (PadLeft) up to `width` columns; a
// text as wide or wider is returned as it is.
std::string PadRight(std::string_view text, int width);
std::string PadLeft(std::string_view text, int width);

}  // namespace cli
