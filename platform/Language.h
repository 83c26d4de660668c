// SPDX-License-Identifier: MIT
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// The language the programs speak. The texts in the code are the Japanese originals (and a
// few notes written in English); kUntranslated shows them as they are written, which is what
// a machine without a locale (C, POSIX) has always seen. kJapanese and kEnglish load the
// catalogue of that language, so that every text is in it.
enum class Language { kUntranslated, kJapanese, kEnglish };

// The language named by the environment, by the platform's order: LANGUAGE (a list separated
// by ':'), LC_ALL, LC_MESSAGES, LANG. The first of them that is set and is not C or POSIX
// decides: Japanese for "ja…", English for "en…" and for any language without a catalogue.
// When none is set, or they say C or POSIX, the texts stay as written.
Language LanguageFromEnvironment();

// "ja" or "en" (letter case ignored; "ja_JP.UTF-8" and "en_GB" too); false for anything else.
bool ParseLanguageName(std::string_view name, Language* language);

// The short name of a language: "ja", "en", or "" for kUntranslated.
const char* LanguageName(Language language);

// Makes the message catalogues of `language` the ones Tr() uses; `localeFolder` holds
// LANG/LC_MESSAGES/chipwright.mo. Only the messages category of the locale changes: numbers
// and file contents are written as before.
void UseLanguage(Language language, const std::string& localeFolder);

// The language UseLanguage chose (kUntranslated before it is called).
Language CurrentLanguage();

// The text in `language` for a text of the code, from the catalogue "chipwright" in
// `localeFolder` (LANG/LC_MESSAGES/chipwright.mo) read by this program itself
// (MessageCatalogue): neither the locale nor the environment is touched, so a library inside
// another program may use it. The text itself for kUntranslated, for a text the catalogue
// lacks, and when the catalogue cannot be read. Catalogues are read once and kept.
const char* Translate(Language language, const std::string& localeFolder, const char* text);

// While one lives, Tr() on this thread answers through Translate(language, localeFolder),
// whatever UseLanguage chose: the language of one caller of a library, not of the process.
class ScopedLanguage {
 public:
  ScopedLanguage(Language language, std::string localeFolder);
  // The innermost one of this thread, or null: workers that a thread starts take its
  // language with ScopedLanguage(current->Chosen(), current->LocaleFolder()).
  static const ScopedLanguage* Current();
  Language Chosen() const { return m_language; }
  const std::string& LocaleFolder() const { return m_localeFolder; }
  ~ScopedLanguage();
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;

 private:
  const ScopedLanguage* m_outer;
  Language m_language;
  std::string m_localeFolder;
};

// The text of the current language for a text of the code, from the catalogue "chipwright";
// the text itself when the catalogue has no entry for it.
const char* Tr(const char* text);
std::string Tr(const std::string& text);

// Tr(text) with %1, %2 … replaced by the arguments in turn, so that a catalogue may put them
// in the order its language needs.
std::string Tr(const char* text, std::initializer_list<std::string> arguments);

}  // namespace platform

// Marks a text for the catalogue where it is defined; Tr() translates it where it is shown.
#define N_(text) text

namespace platform {

}  // namespace platform
