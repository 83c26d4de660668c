// SPDX-License-Identifier: MIT
// chipwright-cli: the programmer without a window.
#include <csignal>
#include <string>
#include <vector>

#include "cli/Commands.h"

int main(int argc, char** argv) {
  // A file-size limit then makes the write fail with EFBIG, which is reported and cleaned up
  // like a full disk, instead of ending the program without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  // A reader that goes away (a pipe into "head") makes the write fail with EPIPE, which the
  // commands report as a failure, instead of killing the program.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return cli::RunCommandLine(args);
}
