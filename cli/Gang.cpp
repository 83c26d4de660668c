// SPDX-License-Identifier: MIT
#include "cli/Gang.h"

#include <algorithm>
#include <cstdio>

#include "cli/DisplayWidth.h"
#include "platform/Language.h"

namespace cli {

namespace {

bool ParseUnitNumber(const std::string& text, int* unit) {
  if (text.empty() || text.size() > 3) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 255) return false;
  *unit = value;
  return true;
}

}  // namespace

bool ParseUnitList(const std::string& text, std::vector<int>* units, std::string* error) {
  units->clear();
  bool seen[256] = {};
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t dash = item.find('-');
    int first = 0, last = 0;
    const bool ok = dash == std::string::npos
                        ? ParseUnitNumber(item, &first) && ParseUnitNumber(item, &last)
                        : ParseUnitNumber(item.substr(0, dash), &first) &&
                              ParseUnitNumber(item.substr(dash + 1), &last) && first <= last;
    if (!ok) {
      *error = platform::Tr("malformed unit list '%1': write unit numbers 0-255 like 0,1,2,3 or 0-3", {text});
      return false;
    }
    for (int unit = first; unit <= last; ++unit) {
      if (seen[unit]) {
        *error = platform::Tr("unit %1 is named twice in '%2'", {std::to_string(unit), text});
        return false;
      }
      seen[unit] = true;
      units->push_back(unit);
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

std::string FormatGangTable(const std::vector<GangResult>& results) {
  // The columns are as wide as their widest text, and never narrower than the English ones,
  // so that a Japanese header keeps the rows under it.
  const std::string unitHeader = platform::Tr("unit"), resultHeader = platform::Tr("result"),
                    codeHeader = platform::Tr("code"), secondsHeader = platform::Tr("seconds");
  const std::string ok = platform::Tr("ok"), failedWord = platform::Tr("FAILED");
  const int unitWidth = std::max(4, DisplayWidth(unitHeader));
  const int resultWidth = std::max({6, DisplayWidth(resultHeader), DisplayWidth(ok), DisplayWidth(failedWord)});
  const int codeWidth = std::max(4, DisplayWidth(codeHeader));
  const int secondsWidth = std::max(7, DisplayWidth(secondsHeader));
  std::string table = PadRight(unitHeader, unitWidth) + "  " + PadRight(resultHeader, resultWidth) + "  " +
                      PadRight(codeHeader, codeWidth) + "  " + PadRight(secondsHeader, secondsWidth) + "  " +
                      platform::Tr("detail") + "\n";
  int failed = 0;
  for (const GangResult& r : results) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", r.seconds);
    std::string detail = r.what;
    if (!r.file.empty()) detail += (detail.empty() ? "" : ", ") + r.file;
    table += PadLeft(std::to_string(r.unit), unitWidth) + "  " +
             PadRight(r.exitStatus == 0 ? ok : failedWord, resultWidth) + "  " +
             PadLeft(std::to_string(r.resultCode), codeWidth) + "  " + PadLeft(seconds, secondsWidth) + "  " +
             detail;
    while (table.back() == ' ') table.pop_back();
    table += '\n';
    if (r.exitStatus != 0) ++failed;
  }
  table += platform::Tr("%1 of %2 units failed\n", {std::to_string(failed), std::to_string(results.size())});
  return table;
}

int GangExitStatus(const std::vector<GangResult>& results) {
  int status = 0;
  for (const GangResult& r : results) {
    if (r.exitStatus > status) status = r.exitStatus;
  }
  return status;
}

}  // namespace cli
