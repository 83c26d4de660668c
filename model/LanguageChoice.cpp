// SPDX-License-Identifier: MIT
#include "model/LanguageChoice.h"

#include <sys/stat.h>

#include "platform/ProfileFile.h"

namespace chipwright {

bool ChooseLanguage(std::string_view option, const std::string& settingsPath,
                    platform::Language* language) {
  if (!option.empty()) return platform::ParseLanguageName(option, language);
  platform::ProfileFile settings;
  if (!settingsPath.empty() && settings.Load(settingsPath) &&
      platform::ParseLanguageName(settings.GetString(kLanguageSection, kLanguageKey, ""), language))
    return true;
  *language = platform::LanguageFromEnvironment();
  return true;
}

namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string LocaleFolder(const std::string& programFolder) {
  const std::string beside = programFolder + "locale";
  return IsFolder(beside) ? beside : programFolder + CHIPWRIGHT_LOCALE_FROM_PROGRAM;
}

std::string WindowCatalogueFolder(const std::string& programFolder) {
  const std::string beside = programFolder + "translations";
  return IsFolder(beside) ? beside : programFolder + CHIPWRIGHT_DATA_FROM_PROGRAM "/translations";
}

}  // namespace chipwright
