// SPDX-License-Identifier: MIT
#include "python/Messages.h"

#include <pybind11/pybind11.h>

#include "model/LanguageChoice.h"
#include "python/Places.h"

namespace chipwright::python {

namespace {

// What set_language() chose; none: the settings file's or the environment's. Read and
// written with the GIL.
std::optional<platform::Language> g_moduleLanguage;

const std::string& LocaleFolder() {
  static const std::string folder = ModuleLocaleFolder();
  return folder;
}

}  // namespace

platform::Language LanguageNamed(const std::string& name) {
  platform::Language language = platform::Language::kUntranslated;
  if (!platform::ParseLanguageName(name, &language))
    throw pybind11::value_error("lang must be 'en' or 'ja', not '" + name + "'");
  return language;
}

void SetModuleLanguage(std::optional<platform::Language> language) { g_moduleLanguage = language; }

platform::Language MessageLanguage(const std::optional<platform::Language>& own, const std::string& settingsPath) {
  if (own) return *own;
  if (g_moduleLanguage) return *g_moduleLanguage;
  platform::Language language = platform::Language::kUntranslated;
  ChooseLanguage("", settingsPath, &language);
  return language;
}

JobLanguage::JobLanguage(platform::Language language) : m_scoped(language, LocaleFolder()) {}

ModuleTexts::ModuleTexts() {
  if (!platform::ScopedLanguage::Current()) m_language.emplace(MessageLanguage(std::nullopt, SettingsPath("")));
}

}  // namespace chipwright::python
