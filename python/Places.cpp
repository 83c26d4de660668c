// SPDX-License-Identifier: MIT
#include "python/Places.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "model/ProgramState.h"

namespace chipwright::python {

std::string ModuleFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) == 0 || !info.dli_fname) return "./";
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

ProgramFiles ModuleFiles() {
  ProgramFileFacts facts = ProgramFileFactsFor(ModuleFolder());
  // The installed module lies in Python's folder, not in the programs' bin.
  facts.installedDataFolder = facts.programFolder + CHIPWRIGHT_DATA_FROM_MODULE "/";
  return LocateProgramFiles(facts);
}

std::string ModuleLocaleFolder() {
  const std::string folder = ModuleFolder();
  struct stat info {};
  const std::string beside = folder + "locale";
  if (::stat(beside.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return beside;
  return folder + CHIPWRIGHT_LOCALE_FROM_MODULE;
}

std::string SettingsPath(const std::string& given) {
  return given.empty() ? UserFilePath(ModuleFiles(), kSettingsFileName) : given;
}

}  // namespace chipwright::python
