// SPDX-License-Identifier: MIT
// The subcommands of chipwright-cli and their help texts.
#pragma once

#include <string>
#include <vector>

#include "cli/CommandLine.h"

namespace cli {

// Exit statuses of the program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitVerifyDifference = 1;
// parts: nothing matches the filter.
inline constexpr int kExitNothingMatches = 1;
inline constexpr int kExitFailure = 2;

// The commands, and the options each takes (its own, then the global ones): the tables that
// --help, the option parser and the shell completion are made from.
std::vector<std::string> CommandNames();
std::vector<OptionSpec> CommandOptions(const std::string& command);
// The options every command takes, also before the command's name.
const std::vector<OptionSpec>& GlobalOptions();

// Runs the command line (the words after the program name); the exit status.
int RunCommandLine(std::vector<std::string> args);

}  // namespace cli
