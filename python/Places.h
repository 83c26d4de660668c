// SPDX-License-Identifier: MIT
// Where the module finds the program's files: the device database and the user's settings,
// by the rules of the programs (model/ProgramFiles.h), from the module's own folder.
#pragma once

#include <string>

#include "model/ProgramFiles.h"

namespace chipwright::python {

// The folder the module was loaded from, ending with '/'.
std::string ModuleFolder();

// The program's files as a program in the module's folder finds them: in a build folder the
// database and the settings lie beside the module; installed, the database is in the data
// folder and the settings in the user's configuration folder.
ProgramFiles ModuleFiles();

// The folder of the message catalogues: "locale" beside the module in a build folder, else
// the installed one.
std::string ModuleLocaleFolder();

// The settings file to read: the one given, else the user's "Chipwright.ini".
std::string SettingsPath(const std::string& given);

}  // namespace chipwright::python
