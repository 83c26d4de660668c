// SPDX-License-Identifier: MIT
#include "cli/CommandLine.h"

#include "platform/Language.h"

#include <algorithm>

namespace cli {

std::string ParsedOptions::Value(const std::string& name, const std::string& fallback) const {
  auto it = values.find(name);
  return it == values.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> ParsedOptions::All(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::vector<std::string>() : it->second;
}

namespace {

const OptionSpec* FindLong(const std::vector<OptionSpec>& options, const std::string& name) {
  for (const OptionSpec& option : options) {
    if (name == option.longName) return &option;
  }
  return nullptr;
}

const OptionSpec* FindShort(const std::vector<OptionSpec>& options, char name) {
  for (const OptionSpec& option : options) {
    if (option.shortName != 0 && option.shortName == name) return &option;
  }
  return nullptr;
}

bool Store(const OptionSpec& option, const std::string& value, ParsedOptions* parsed,
           std::string* error) {
  std::vector<std::string>& values = parsed->values[option.longName];
  if (!values.empty() && !option.repeatable && option.valueName) {
    *error = platform::Tr("option '--%1' given more than once", {std::string(option.longName)});
    return false;
  }
  values.push_back(value);
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<OptionSpec>& options, const std::vector<std::string>& args,
                  ParsedOptions* parsed, std::string* error) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      parsed->operands.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word[1] == '-') {
      const std::size_t eq = word.find('=');
      const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const OptionSpec* option = FindLong(options, name);
      if (!option) {
        *error = platform::Tr("unknown option '--%1'", {name});
        return false;
      }
      std::string value;
      if (option->valueName) {
        if (eq != std::string::npos) {
          value = word.substr(eq + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          *error = platform::Tr("option '--%1' needs a value (%2)", {name, std::string(option->valueName)});
          return false;
        }
      } else if (eq != std::string::npos) {
        *error = platform::Tr("option '--%1' takes no value", {name});
        return false;
      }
      if (!Store(*option, value, parsed, error)) return false;
      continue;
    }
    // One or more short options; the first that takes a value takes the rest of the word
    // or, when nothing is left, the next word.
    for (std::size_t k = 1; k < word.size(); ++k) {
      const OptionSpec* option = FindShort(options, word[k]);
      if (!option) {
        *error = platform::Tr("unknown option '-%1'", {std::string(1, word[k])});
        return false;
      }
      std::string value;
      if (option->valueName) {
        if (k + 1 < word.size()) {
          value = word.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          *error = platform::Tr("option '-%1' needs a value (%2)", {std::string(1, word[k]), std::string(option->valueName)});
          return false;
        }
        if (!Store(*option, value, parsed, error)) return false;
        break;
      }
      if (!Store(*option, value, parsed, error)) return false;
    }
  }
  return true;
}

std::string FormatOptionHelp(const std::vector<OptionSpec>& options) {
  std::vector<std::string> heads;
  std::size_t width = 0;
  for (const OptionSpec& option : options) {
    std::string head = option.shortName ? std::string("  -") + option.shortName + ", " : "      ";
    head += "--" + std::string(option.longName);
    if (option.valueName) head += " " + std::string(option.valueName);
    width = std::max(width, head.size());
    heads.push_back(std::move(head));
  }
  std::string text;
  for (std::size_t i = 0; i < options.size(); ++i) {
    text += heads[i] + std::string(width - heads[i].size() + 2, ' ') + platform::Tr(options[i].help) + "\n";
  }
  return text;
}

}  // namespace cli
