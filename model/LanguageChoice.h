// SPDX-License-Identifier: MIT
// Which language the window and the command line show, and where its catalogues lie.
#pragma once

#include <string>
#include <string_view>

#include "platform/Language.h"

namespace chipwright {

// The settings key that fixes the language: [Application] Language=ja or en. The programs
// only read it; nothing else in the settings depends on the language.
inline constexpr const char* kLanguageSection = "Application";
inline constexpr const char* kLanguageKey = "Language";

// The language to show: `option` (the --lang value) when not empty, else the settings file's
// key when it names ja or en, else the environment's. False when `option` names neither
// language.
bool ChooseLanguage(std::string_view option, const std::string& settingsPath,
                    platform::Language* language);

// The folder of the message catalogues for a program in programFolder (ending with '/'):
// "locale" beside it in a build folder or a portable copy, else the installed one.
std::string LocaleFolder(const std::string& programFolder);

// The folder of the window's Qt catalogues (chipwright_LANG.qm): "translations" beside the
// program, else the installed data folder's.
std::string WindowCatalogueFolder(const std::string& programFolder);

}  // namespace chipwright
