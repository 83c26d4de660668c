// SPDX-License-Identifier: MIT
// The subcommands of chipwright-cli and their help texts.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Exit statuses of the program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitVerifyDifference = 1;
// parts: nothing matches the filter.
inline constexpr int kExitNothingMatches = 1;
inline constexpr int kExitFailure = 2;

// Runs the command line (the words after the program name); the exit status.
int RunCommandLine(const std::vector<std::string>& args);

}  // namespace cli
