#include "cli/CommandLine.h"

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

const OptionSpec* FindLong(const std::vector<OptionSpec>& specs, const std::string& name) {
  for (const OptionSpec& spec : specs) {
    if (name == spec.longName) return &spec;
  }
  return nullptr;
}

const OptionSpec* FindShort(const std::vector<OptionSpec>& specs, char name) {
  for (const OptionSpec& spec : specs) {
    if (spec.shortName != 0 && spec.shortName == name) return &spec;
  }
  return nullptr;
}

bool Store(const OptionSpec& spec, const std::string& value, ParsedOptions* parsed,
           std::string* error) {
  std::vector<std::string>& values = parsed->values[spec.longName];
  if (!values.empty() && !spec.repeatable && spec.valueName) {
    *error = "option '--" + std::string(spec.longName) + "' given more than once";
    return false;
  }
  values.push_back(value);
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<OptionSpec>& specs, const std::vector<std::string>& args,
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
      const OptionSpec* spec = FindLong(specs, name);
      if (!spec) {
        *error = "unknown option '--" + name + "'";
        return false;
      }
      std::string value;
      if (spec->valueName) {
        if (eq != std::string::npos) {
          value = word.substr(eq + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          *error = "option '--" + name + "' needs a value (" + spec->valueName + ")";
          return false;
        }
      } else if (eq != std::string::npos) {
        *error = "option '--" + name + "' takes no value";
        return false;
      }
      if (!Store(*spec, value, parsed, error)) return false;
      continue;
    }
    // One or more short options; the first that takes a value takes the rest of the word
    // or, when nothing is left, the next word.
    for (std::size_t k = 1; k < word.size(); ++k) {
      const OptionSpec* spec = FindShort(specs, word[k]);
      if (!spec) {
        *error = "unknown option '-" + std::string(1, word[k]) + "'";
        return false;
      }
      std::string value;
      if (spec->valueName) {
        if (k + 1 < word.size()) {
          value = word.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          *error = "option '-" + std::string(1, word[k]) + "' needs a value (" +
                   spec->valueName + ")";
          return false;
        }
        if (!Store(*spec, value, parsed, error)) return false;
        break;
      }
      if (!Store(*spec, value, parsed, error)) return false;
    }
  }
  return true;
}

std::string FormatOptionHelp(const std::vector<OptionSpec>& specs) {
  std::vector<std::string> heads;
  std::size_t width = 0;
  for (const OptionSpec& spec : specs) {
    std::string head = spec.shortName ? std::string("  -") + spec.shortName + ", " : "      ";
    head += "--" + std::string(spec.longName);
    if (spec.valueName) head += " " + std::string(spec.valueName);
    width = std::max(width, head.size());
    heads.push_back(std::move(head));
  }
  std::string text;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    text += heads[i] + std::string(width - heads[i].size() + 2, ' ') + specs[i].help + "\n";
  }
  return text;
}

}  // namespace cli
