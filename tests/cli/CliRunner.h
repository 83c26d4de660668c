// SPDX-License-Identifier: MIT
// Runs the built chipwright-cli as a child process with a time-out and collects its exit
// status and both output streams.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cli::testing {

struct CliResult {
  int status = -1;   // exit status; -1 when it did not exit normally
  int signal = 0;    // the signal that ended it, if one did
  bool timedOut = false;
  std::string out;   // standard output
  std::string err;   // standard error
};

struct CliCall {
  std::string program;  // empty: CliPath()
  std::vector<std::string> args;
  // Set in the child's environment (an empty value sets the variable to an empty text).
  std::map<std::string, std::string> env;
  // Removed from the child's environment.
  std::vector<std::string> unset;
  std::string input;          // standard input
  std::string workFolder;     // current folder of the child; empty = the test's
  int timeoutSeconds = 60;
  // Limit of the size of files the child may write (RLIMIT_FSIZE); negative: none set.
  long long fileSizeLimit = -1;
  // Sent to the child once its standard error holds signalAfterError (signalAfterCount
  // times).
  std::string signalAfterError;
  int signalAfterCount = 1;
  int signalNumber = 0;
  // How long after that text the signal goes, for a child that has a step left to reach.
  std::chrono::milliseconds signalDelay{0};
};

// The program in CHIPWRIGHT_BIN_DIR.
std::string CliPath();
CliResult RunCli(const CliCall& call);

// n bytes of image or chip contents, the same for the same seed.
std::string RandomBytes(std::size_t n, uint32_t seed);

}  // namespace cli::testing
