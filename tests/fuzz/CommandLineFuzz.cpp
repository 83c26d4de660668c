// SPDX-License-Identifier: MIT
// The command line's option parser: words split at NUL bytes, parsed against options of every
// kind (switches, values, repeatable ones, short forms); a failure always names its cause and
// what is parsed holds only known options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/CommandLine.h"

namespace {

const std::vector<cli::OptionSpec> kOptions = {
    {"part", 'p', "NAME", false, "part"},
    {"range", 0, "START-END", true, "range"},
    {"quiet", 'q', nullptr, false, "quiet"},
    {"help", 'h', nullptr, false, "help"},
    {"clock", 'c', "KHZ", false, "clock"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  cli::ParsedOptions parsed;
  std::string error;
  if (!cli::ParseOptions(kOptions, args, &parsed, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  for (const auto& [name, values] : parsed.values) {
    bool known = false;
    for (const cli::OptionSpec& option : kOptions) known = known || name == option.longName;
    if (!known || values.empty()) std::abort();
  }
  if (parsed.operands.size() > args.size()) std::abort();
  return 0;
}
