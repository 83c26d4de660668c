// SPDX-License-Identifier: MIT
// The texts of the version box: the program's description, version and legal line from its
// version record, and the versions of both adapter libraries read from theirs.
#pragma once

#include "platform/Language.h"

#include <string>

namespace chipwright {

struct ProgramState;

inline constexpr const char* kVersionDialogCaption = N_("Chipwright バージョン情報");

struct VersionTexts {
  std::string description;  // 1075
  std::string version;      // 1076: "Chipwright Version " + the file version
  std::string legal;        // the legal line
  std::string libraries;    // one line per adapter library: its name and version, or why not
};

// Each adapter library is looked up by the normal library search and only its exported
// version record is read.
VersionTexts MakeVersionTexts(const ProgramState& state);

}  // namespace chipwright
