// SPDX-License-Identifier: MIT
#include "model/ProgramFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "model/ProgramState.h"
#include "platform/AtomicFile.h"
#include "platform/Language.h"
#include "platform/UserSettings.h"

namespace chipwright {

namespace {

bool IsFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Makes the folder and those above it that are missing; private to the user, as the
// configuration home itself should be.
bool MakeFolders(const std::string& folder, std::string* error) {
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = platform::Tr("cannot make the folder %1: %2", {part, std::strerror(errno)});
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

ProgramFileFacts ProgramFileFactsFor(const std::string& programFolder) {
  ProgramFileFacts facts;
  facts.programFolder = programFolder;
  facts.installedDataFolder = programFolder + CHIPWRIGHT_DATA_FROM_PROGRAM "/";
  facts.userConfigHome = platform::UserConfigHome();
  facts.programFolderWritable = ::access(programFolder.c_str(), W_OK) == 0;
  return facts;
}

ProgramFiles LocateProgramFiles(const ProgramFileFacts& facts) {
  ProgramFiles files;
  const std::string beside = facts.programFolder + kDeviceDatabaseFileName;
  const std::string installed = facts.installedDataFolder + kDeviceDatabaseFileName;
  const bool databaseBeside = IsFile(beside);
  files.deviceDatabase = databaseBeside || !IsFile(installed) ? beside : installed;

  const bool userFilesBeside = databaseBeside && facts.programFolderWritable;
  if (userFilesBeside || facts.userConfigHome.empty()) {
    files.userFolder = facts.programFolder;
  } else {
    files.userFolder = facts.userConfigHome + "/" + kUserFolderName + "/";
    files.formerUserFolder = facts.programFolder;
  }
  return files;
}

std::string UserFilePath(const ProgramFiles& files, const char* fileName) {
  const std::string current = files.userFolder + fileName;
  if (files.formerUserFolder.empty() || Exists(current)) return current;
  const std::string former = files.formerUserFolder + fileName;
  return IsFile(former) && ::access(former.c_str(), R_OK) == 0 ? former : current;
}

bool CopyUserFilesOnFirstStart(const ProgramFiles& files, std::string* error) {
  if (files.formerUserFolder.empty()) return true;
  std::string problems;
  for (const char* name : {kSettingsFileName, kSectorFileName}) {
    const std::string from = files.formerUserFolder + name;
    const std::string to = files.userFolder + name;
    if (!IsFile(from) || Exists(to)) continue;
    std::string contents, why;
    if (!platform::ReadWholeFile(from, &contents, &why)) {
      problems += (problems.empty() ? "" : "\n") + platform::Tr("not copied: %1", {why});
      continue;
    }
    if (!MakeFolders(files.userFolder.substr(0, files.userFolder.size() - 1), &why) ||
        !platform::ReplaceFileAtomically(to, contents, &why)) {
      problems += (problems.empty() ? "" : "\n") + why;
    }
  }
  if (error) *error = problems;
  return problems.empty();
}

}  // namespace chipwright
