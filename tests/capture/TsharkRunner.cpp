// SPDX-License-Identifier: MIT
#include "tests/capture/TsharkRunner.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace capture_test {
namespace {

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : line) {
    if (c == '\t') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(field);
  return fields;
}

}  // namespace

std::string TsharkPath() {
  for (const char* candidate : {"/usr/bin/tshark", "/usr/local/bin/tshark"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

TsharkResult RunTshark(const std::string& file, const std::vector<std::string>& fields,
                       const std::string& displayFilter) {
  TsharkResult result;
  const std::string tshark = TsharkPath();
  if (tshark.empty()) {
    result.warnings = "tshark is not installed";
    return result;
  }
  const std::string errorFile = file + ".tshark-stderr";
  std::string command = ShellQuote(tshark) + " -n -r " + ShellQuote(file) + " -T fields";
  for (const std::string& field : fields) command += " -e " + ShellQuote(field);
  if (!displayFilter.empty()) command += " -Y " + ShellQuote(displayFilter);
  command += " 2>" + ShellQuote(errorFile);

  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    result.warnings = "cannot start tshark";
    return result;
  }
  std::string output;
  char chunk[65536];
  std::size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) result.rows.push_back(SplitTabs(line));

  std::ifstream errors(errorFile);
  while (std::getline(errors, line)) {
    if (line.find("Running as user") != std::string::npos) continue;
    result.warnings += line + "\n";
  }
  std::remove(errorFile.c_str());
  return result;
}

std::string Hex(const uint8_t* data, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 0x0F];
  }
  return text;
}

std::string Hex(const std::vector<uint8_t>& data) { return Hex(data.data(), data.size()); }

std::string TempPath(const std::string& name) {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/chipwright-capture-XXXXXX";
    if (!mkdtemp(base.data())) std::abort();
    // CHIPWRIGHT_KEEP_CAPTURES=1 keeps the files for a look in Wireshark.
    if (!std::getenv("CHIPWRIGHT_KEEP_CAPTURES")) {
      static std::string toRemove;
      toRemove = base;
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(toRemove, ignored);
      });
    } else {
      std::fprintf(stderr, "captures kept in %s\n", base.c_str());
    }
    return base;
  }();
  return folder + "/" + name;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace capture_test
