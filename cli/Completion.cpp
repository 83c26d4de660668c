// SPDX-License-Identifier: MIT
#include "cli/Completion.h"

#include <map>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "cli/Commands.h"

namespace cli {

namespace {

// What the value of an option is completed with.
enum class ValueKind { kNothing, kFiles, kParts, kSimulatedChips, kWords };

struct ValueCompletion {
  ValueKind kind = ValueKind::kNothing;
  const char* words = "";
};

ValueCompletion CompletionOf(const OptionSpec& option) {
  const std::string_view name = option.longName;
  if (name == "part") return {ValueKind::kParts, "auto sfdp"};
  if (name == "sim-chip") return {ValueKind::kSimulatedChips, "none"};
  if (name == "adapter") return {ValueKind::kWords, "tarvik tarvik2"};
  if (name == "mode") return {ValueKind::kWords, "single dual quad standard hs ultra"};
  if (name == "voltage") return {ValueKind::kWords, "1.8 2.5 3.3 5.0"};
  if (name == "supply") return {ValueKind::kWords, "on off"};
  if (name == "unit-type") return {ValueKind::kWords, "SER BER1 BER2"};
  if (name == "format") return {ValueKind::kWords, "bin ihex srec"};
  if (name == "sim-timing") return {ValueKind::kWords, "instant realistic realistic:"};
  if (option.valueName && std::string_view(option.valueName) == "FILE") return {ValueKind::kFiles, ""};
  return {};
}

// What the operand of a command is: a part, a file, or nothing.
ValueKind OperandOf(const std::string& command) {
  if (command == "info") return ValueKind::kParts;
  if (command == "read" || command == "write" || command == "verify" || command == "checksum") return ValueKind::kFiles;
  return ValueKind::kNothing;
}

std::string Words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// "--part" and "-p" of an option.
std::vector<std::string> Spellings(const OptionSpec& option) {
  std::vector<std::string> spellings = {"--" + std::string(option.longName)};
  if (option.shortName) spellings.push_back(std::string("-") + option.shortName);
  return spellings;
}

std::string BashValue(const ValueCompletion& value) {
  switch (value.kind) {
    case ValueKind::kFiles: return "_chipwright_cli_files";
    case ValueKind::kParts:
    case ValueKind::kSimulatedChips: return "_chipwright_cli_words \"" + std::string(value.words) + "\"; _chipwright_cli_parts";
    case ValueKind::kWords: return "_chipwright_cli_words \"" + std::string(value.words) + "\"";
    case ValueKind::kNothing: break;
  }
  return ":";
}

// Text inside single quotes of a shell script.
std::string Quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out;
}

// One function completes the value of every option that takes one, global or of a command:
// an option means the same in every command that takes it, so each spelling has one case.
std::string ValueFunction() {
  std::map<std::string, std::string> valueOf;
  std::string cases;
  auto add = [&](const OptionSpec& option) {
    if (!option.valueName) return;
    const std::string value = BashValue(CompletionOf(option));
    std::string alternatives;
    for (const std::string& s : Spellings(option)) {
      const auto [known, fresh] = valueOf.emplace(s, value);
      if (!fresh && known->second != value)
        throw std::logic_error("the option " + s + " completes two ways in the option tables");
      if (fresh) alternatives += (alternatives.empty() ? "" : " | ") + s;
    }
    if (!alternatives.empty()) cases += "    " + alternatives + ") " + value + "; return 0 ;;\n";
  };
  for (const OptionSpec& option : GlobalOptions()) add(option);
  for (const std::string& command : CommandNames())
    for (const OptionSpec& option : CommandOptions(command)) add(option);
  return "# The value of the option $1; false when $1 takes none.\n"
         "_chipwright_cli_value() {\n"
         "  case $1 in\n" +
         cases +
         "  esac\n"
         "  return 1\n"
         "}\n";
}

}  // namespace

std::string BashCompletion() {
  std::vector<std::string> globalSpellings, globalValued;
  for (const OptionSpec& option : GlobalOptions()) {
    for (const std::string& s : Spellings(option)) {
      globalSpellings.push_back(s);
      if (option.valueName) globalValued.push_back(s);
    }
  }
  std::string out =
      "# SPDX-License-Identifier: MIT\n"
      "# bash completion for chipwright-cli, made by \"chipwright-cli completion bash\" from the\n"
      "# option tables its --help shows: regenerate it, do not edit it.\n"
      "\n"
      "_chipwright_cli_words() {\n"
      "  local word\n"
      "  for word in $1; do [[ $word == \"$cur\"* ]] && COMPREPLY+=(\"$prefix$word\"); done\n"
      "}\n"
      "\n"
      "_chipwright_cli_parts() {\n"
      "  local name lower=${cur,,}\n"
      "  while IFS= read -r name; do\n"
      "    [[ ${name,,} == \"$lower\"* ]] && COMPREPLY+=(\"$prefix$name\")\n"
      "  done < <(\"$program\" parts --names \"$cur\" 2>/dev/null)\n"
      "}\n"
      "\n"
      "_chipwright_cli_files() {\n"
      "  compopt -o filenames 2>/dev/null\n"
      "  local file\n"
      "  while IFS= read -r file; do COMPREPLY+=(\"$prefix$file\"); done < <(compgen -f -- \"$cur\")\n"
      "}\n"
      "\n" +
      ValueFunction() +
      "\n"
      "_chipwright_cli() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} prefix=\"\"\n"
      "  local program=${COMP_WORDS[0]} command=\"\" i word\n"
      "  COMPREPLY=()\n"
      "  # --opt=value: split at '=' by bash (COMP_WORDBREAKS), or as one word.\n"
      "  if [[ $cur == \"=\" ]]; then\n"
      "    cur=\"\"\n"
      "  elif [[ $prev == \"=\" && $COMP_CWORD -ge 2 ]]; then\n"
      "    prev=${COMP_WORDS[COMP_CWORD - 2]}\n"
      "  elif [[ $cur == --*=* ]]; then\n"
      "    prev=${cur%%=*}\n"
      "    prefix=\"$prev=\"\n"
      "    cur=${cur#*=}\n"
      "  fi\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    word=${COMP_WORDS[i]}\n"
      "    case $word in\n"
      "      " + [&] {
        std::string alternatives;
        for (const std::string& s : globalValued) alternatives += (alternatives.empty() ? "" : " | ") + s;
        return alternatives;
      }() + ") [[ ${COMP_WORDS[i + 1]} == \"=\" ]] && ((i++)); ((i++)) ;;\n"
      "      = | -*) ;;\n"
      "      *) command=$word; break ;;\n"
      "    esac\n"
      "  done\n"
      "  if [[ -z $command ]]; then\n"
      "    [[ \" " + Words(globalValued) + " \" == *\" $prev \"* ]] && _chipwright_cli_value \"$prev\" && return\n"
      "    _chipwright_cli_words \"" + Words(CommandNames()) + " completion " + Words(globalSpellings) +
         " --version\"\n"
         "    return\n"
         "  fi\n"
         "  local options=\"\"\n"
         "  case $command in\n";
  for (const std::string& command : CommandNames()) {
    std::vector<std::string> spellings, valued;
    for (const OptionSpec& option : CommandOptions(command)) {
      for (const std::string& s : Spellings(option)) {
        spellings.push_back(s);
        if (option.valueName) valued.push_back(s);
      }
    }
    out += "    " + command + ")\n";
    // Only the command's own options take a value here; after any other word comes a word.
    out += "      [[ \" " + Words(valued) + " \" == *\" $prev \"* ]] && _chipwright_cli_value \"$prev\" && return\n";
    out += "      options=\"" + Words(spellings) + "\"\n";
    const ValueKind operand = OperandOf(command);
    out += "      [[ $cur == -* ]] || ";
    out += operand == ValueKind::kParts ? "{ _chipwright_cli_parts; return; }\n"
           : operand == ValueKind::kFiles ? "{ _chipwright_cli_files; return; }\n"
                                          : "return\n";
    out += "      ;;\n";
  }
  out += "    completion) [[ $prev == completion ]] && _chipwright_cli_words \"bash zsh\"; return ;;\n"
         "  esac\n"
         "  _chipwright_cli_words \"$options\"\n"
         "}\n"
         "\n"
         "complete -F _chipwright_cli chipwright-cli\n";
  return out;
}

std::string ZshCompletion() {
  auto zshOption = [](const OptionSpec& option) {
    std::string help;
    for (char c : std::string_view(option.help)) {
      if (c == '[' || c == ']' || c == ':') help += '\\';
      help += c;
    }
    std::string action;
    const ValueCompletion value = CompletionOf(option);
    switch (value.kind) {
      case ValueKind::kFiles: action = "_files"; break;
      case ValueKind::kParts:
      case ValueKind::kSimulatedChips: action = "_chipwright_cli_parts " + std::string(value.words); break;
      case ValueKind::kWords: action = "(" + std::string(value.words) + ")"; break;
      case ValueKind::kNothing: action = " "; break;
    }
    std::string out;
    for (const std::string& s : Spellings(option)) {
      const bool isLong = s.size() > 2;
      out += " \\\n    '" + Quoted((option.repeatable ? "*" : "") + s + (option.valueName ? (isLong ? "=" : "+") : "") +
                            "[" + help + "]" +
                            (option.valueName ? ":" + std::string(option.valueName) + ":" + action : "")) + "'";
    }
    return out;
  };
  std::string out =
      "#compdef chipwright-cli\n"
      "# SPDX-License-Identifier: MIT\n"
      "# zsh completion for chipwright-cli, made by \"chipwright-cli completion zsh\" from the\n"
      "# option tables its --help shows: regenerate it, do not edit it.\n"
      "\n"
      "_chipwright_cli_parts() {\n"
      "  local -a names\n"
      "  names=(\"$@\" ${(f)\"$(${words[1]:-chipwright-cli} parts --names 2>/dev/null)\"})\n"
      "  compadd -a names\n"
      "}\n"
      "\n"
      "_chipwright-cli() {\n"
      "  local curcontext=$curcontext state line\n"
      "  _arguments -C";
  for (const OptionSpec& option : GlobalOptions()) out += zshOption(option);
  out += " \\\n    '--version[show the version]' \\\n    '1:command:(" + Words(CommandNames()) +
         " completion)' \\\n    '*::argument:->arguments'\n"
         "  [[ $state == arguments ]] || return\n"
         "  case $words[1] in\n";
  for (const std::string& command : CommandNames()) {
    out += "    " + command + ")\n      _arguments";
    for (const OptionSpec& option : CommandOptions(command)) out += zshOption(option);
    const ValueKind operand = OperandOf(command);
    if (operand == ValueKind::kParts) out += " \\\n    ':part:_chipwright_cli_parts'";
    if (operand == ValueKind::kFiles) out += " \\\n    ':file:_files'";
    out += "\n      ;;\n";
  }
  out += "    completion) _arguments ':shell:(bash zsh)' ;;\n"
         "  esac\n"
         "}\n"
         "\n"
         "_chipwright-cli \"$@\"\n";
  return out;
}

}  // namespace cli
