// SPDX-License-Identifier: MIT
#include "platform/Language.h"
#include "cli/Gang.h"

#include <cstdio>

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
  std::string table = "unit  result  code  seconds  detail\n";
  int failed = 0;
  for (const GangResult& r : results) {
    char row[64];
    std::snprintf(row, sizeof row, "%4d  %-6s  %4d  %7.2f  ", r.unit,
                  r.exitStatus == 0 ? "ok" : "FAILED", r.resultCode, r.seconds);
    std::string detail = r.what;
    if (!r.file.empty()) detail += (detail.empty() ? "" : ", ") + r.file;
    table += row + detail;
    while (table.back() == ' ') table.pop_back();
    table += '\n';
    if (r.exitStatus != 0) ++failed;
  }
  table += std::to_string(failed) + " of " + std::to_string(results.size()) + " units failed\n";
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
