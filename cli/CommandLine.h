// SPDX-License-Identifier: MIT
// A small parser of command-line options in the usual Linux style: long options
// ("--part NAME" or "--part=NAME"), short forms ("-p NAME", "-pNAME", "-qh"), options and
// operands in any order, "--" ends the options and a lone "-" is an operand.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cli {

struct OptionSpec {
  const char* longName;   // without the leading "--"
  char shortName;         // 0 when there is none
  const char* valueName;  // null for a switch, else the name of its value in the help
  bool repeatable;        // may be given more than once (each value is kept)
  const char* help;       // one line for --help
};

struct ParsedOptions {
  // Values by long name, in the order given; a switch gets one empty value per use.
  std::map<std::string, std::vector<std::string>> values;
  std::vector<std::string> operands;

  bool Has(const std::string& name) const { return values.count(name) != 0; }
  // The last value of an option, or fallback when it was not given.
  std::string Value(const std::string& name, const std::string& fallback = "") const;
  std::vector<std::string> All(const std::string& name) const;
};

// Parses args (the words after the command name) against the specs. False with *error
// naming the word at fault: an unknown option, a missing value, a value given to a switch,
// or an option given twice that may only be given once.
bool ParseOptions(const std::vector<OptionSpec>& specs, const std::vector<std::string>& args,
                  ParsedOptions* parsed, std::string* error);

// The option lines of a help text: "  -p, --part NAME   help", aligned.
std::string FormatOptionHelp(const std::vector<OptionSpec>& specs);

}  // namespace cli
