// SPDX-License-Identifier: MIT
#include "platform/Language.h"
#include "dialogs/VersionTexts.h"

#include "model/ProgramState.h"
#include "platform/VersionRecord.h"

namespace chipwright {

namespace {

struct AdapterLibrary {
  const char* fileName;
  const char* versionSymbol;
};

// Both adapter generations' libraries, as the program finds them beside itself.
constexpr AdapterLibrary kAdapterLibraries[] = {
    {kLegacyAdapterLibraryName, kLegacyAdapterLibraryVersionSymbol},
    {kAdapterLibraryName, kAdapterLibraryVersionSymbol},
};

}  // namespace

VersionTexts MakeVersionTexts(const ProgramState& state) {
  VersionTexts texts;
  texts.description = state.m_fileDescription;
  texts.version = "Chipwright Version " + state.m_fileVersion;
  texts.legal = state.m_legalText;
  for (const AdapterLibrary& library : kAdapterLibraries) {
    platform::FileVersion version;
    if (!texts.libraries.empty()) texts.libraries += '\n';
    texts.libraries += library.fileName;
    texts.libraries += ReadLibraryVersion(library.fileName, library.versionSymbol, &version)
                           ? " Version " + version.Text()
                           : std::string(platform::Tr(" : 見つかりません"));
  }
  return texts;
}

}  // namespace chipwright
