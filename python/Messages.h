// SPDX-License-Identifier: MIT
// The language of the module's messages: a chip's own (open(lang=)), the module's
// (set_language()), or the one the programs would choose (the settings file's key, then
// LANGUAGE, LC_ALL, LC_MESSAGES, LANG). The module reads the catalogues itself and never
// changes the locale or the environment of the process it is loaded into.
#pragma once

#include <optional>
#include <string>

#include "platform/Language.h"

namespace chipwright::python {

// "en" or "ja" (as the programs read them); ValueError for anything else.
platform::Language LanguageNamed(const std::string& name);

// set_language(): none goes back to the settings file's and the environment's.
void SetModuleLanguage(std::optional<platform::Language> language);

// The language of the messages: own when given, else set_language()'s, else the settings
// file's at settingsPath, else the environment's.
platform::Language MessageLanguage(const std::optional<platform::Language>& own, const std::string& settingsPath);

// While one lives, the texts of this thread (the flows', the model's, the module's) are in
// the language.
class JobLanguage {
 public:
  explicit JobLanguage(platform::Language language);

 private:
  platform::ScopedLanguage m_scoped;
};

// The module's language for a call that belongs to no chip (part lookups, settings files),
// unless the thread speaks one already (inside a chip's job).
class ModuleTexts {
 public:
  ModuleTexts();

 private:
  std::optional<JobLanguage> m_language;
};

}  // namespace chipwright::python
