// SPDX-License-Identifier: MIT
// Gang jobs on the command line: the unit list of --unit/--units and the summary table
// after the job (flows/Jobs.h runs it and names the per-unit files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flows/Jobs.h"

namespace cli {

// "0,1,2,3", "0-3", "0-3,7": distinct unit numbers 0-255 in the order given. False with
// *error for anything else.
bool ParseUnitList(const std::string& text, std::vector<int>* units, std::string* error);

using chipwright::PerUnitFileName;

// How one unit's job ended.
struct GangResult {
  int unit = 0;
  int exitStatus = 0;  // the command line's exit status of a job on this unit alone
  int resultCode = 0;  // the adapter's result code when the job failed on it, else 0
  std::string what;    // "ok", "verify difference at …", the failure's text
  double seconds = 0;
  std::string file;    // read: the unit's file
};

// The summary table: one row per unit, a last line counting the units that failed.
std::string FormatGangTable(const std::vector<GangResult>& results);

// The exit status of the whole gang: 0 when every unit succeeded, 1 when the only failures
// are verify differences, 2 otherwise.
int GangExitStatus(const std::vector<GangResult>& results);

}  // namespace cli
