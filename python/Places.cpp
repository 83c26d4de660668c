// SPDX-License-Identifier: MIT
#include "python/Places.h"

#include <dlfcn.h>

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

std::string SettingsPath(const std::string& given) {
  return given.empty() ? UserFilePath(ModuleFiles(), kSettingsFileName) : given;
}

}  // namespace chipwright::python
