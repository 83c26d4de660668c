// SPDX-License-Identifier: MIT
// printf formatting into a std::string, for the numbers of messages and tables ("%02Xh",
// "%.1f"): the compiler checks the arguments against the format, and the text is never cut.
#pragma once

#include <string>

namespace platform {

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...);

}  // namespace platform
