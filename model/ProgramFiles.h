// SPDX-License-Identifier: MIT
// Where the program's files are.
//
// The device database is looked for beside the program first (a build folder or a portable
// copy), then in the installed data folder (share/chipwright beside the program's bin).
// The user's own files, the settings "Chipwright.ini" and the sector list
// "EEPROMSector.xml", stay beside a program whose database lies beside it, as long as that
// folder is writable. Otherwise (an installed program, or a folder its user may not write)
// they live in $XDG_CONFIG_HOME/Chipwright/ (default ~/.config/Chipwright/); the files that
// lay beside the program before are copied there on the window's first start.
#pragma once

#include <string>

namespace chipwright {

// The user's folder below the configuration home.
inline constexpr const char* kUserFolderName = "Chipwright";

// What decides the places.
struct ProgramFileFacts {
  std::string programFolder;        // ends with '/'
  std::string installedDataFolder;  // ends with '/'
  std::string userConfigHome;       // platform::UserConfigHome(); empty when unknown
  bool programFolderWritable = false;
};

// The facts of a program in programFolder (ending with '/') as the system has them now.
ProgramFileFacts ProgramFileFactsFor(const std::string& programFolder);

struct ProgramFiles {
  std::string deviceDatabase;
  // The folder of the user's files (ends with '/').
  std::string userFolder;
  // When userFolder is the user's configuration folder: the program folder, where the user's
  // files of an earlier start may lie; empty otherwise.
  std::string formerUserFolder;
};

// The database beside the program when it is there, else in the installed data folder when
// it is there, else beside the program (where the error message then points).
ProgramFiles LocateProgramFiles(const ProgramFileFacts& facts);

// The user's file of that name to use now: the one in userFolder; while that does not exist,
// the former one when it exists (read where it lies until it has been copied).
std::string UserFilePath(const ProgramFiles& files, const char* fileName);

// First start in the user's configuration folder: each of the user's files that lies in the
// former folder and not yet in the user's folder is copied there whole (the folder is made
// when needed). A file that cannot be read whole is not copied and an existing file is never
// replaced, so nothing is lost either way. False with the reasons in *error when a copy
// failed.
bool CopyUserFilesOnFirstStart(const ProgramFiles& files, std::string* error = nullptr);

}  // namespace chipwright
