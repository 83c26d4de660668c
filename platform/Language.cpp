// SPDX-License-Identifier: MIT
#include "platform/Language.h"

#include <libintl.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/MessageCatalogue.h"

namespace platform {

namespace {

constexpr const char* kDomain = "chipwright";

Language g_language = Language::kUntranslated;

// The innermost ScopedLanguage of this thread. Initial-exec: the adapter libraries and the
// Python module, which carry this file, are loaded with dlopen, and a pointer fits in the
// static TLS that the loader keeps for them; no __tls_get_addr call is made to reach it.
[[gnu::tls_model("initial-exec")]] thread_local const ScopedLanguage* t_scopedLanguage = nullptr;

bool IsNeutralLocale(std::string_view name) {
  // "C", "POSIX", and "C.UTF-8" and its spellings: no language at all.
  return name == "C" || name == "POSIX" || name.substr(0, 2) == "C." || name.substr(0, 2) == "C@";
}

// The language part of a locale name: "ja" of "ja_JP.UTF-8".
std::string LanguagePart(std::string_view name) {
  std::string part;
  for (char c : name) {
    if (c == '_' || c == '.' || c == '@' || c == '-') break;
    part += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return part;
}

Language FromLocaleName(std::string_view name) {
  return LanguagePart(name) == "ja" ? Language::kJapanese : Language::kEnglish;
}

}  // namespace

Language LanguageFromEnvironment() {
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    // The first entry with a catalogue wins; a list of languages without one means English.
    bool named = false;
    std::string_view rest(list);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      if (entry.empty() || IsNeutralLocale(entry)) continue;
      named = true;
      const std::string part = LanguagePart(entry);
      if (part == "ja") return Language::kJapanese;
      if (part == "en") return Language::kEnglish;
    }
    if (named) return Language::kEnglish;
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    if (IsNeutralLocale(value)) return Language::kUntranslated;
    return FromLocaleName(value);
  }
  return Language::kUntranslated;
}

bool ParseLanguageName(std::string_view name, Language* language) {
  const std::string part = LanguagePart(name);
  if (part != "ja" && part != "en") return false;
  *language = part == "ja" ? Language::kJapanese : Language::kEnglish;
  return true;
}

const char* LanguageName(Language language) {
  switch (language) {
    case Language::kJapanese: return "ja";
    case Language::kEnglish: return "en";
    default: return "";
  }
}

void UseLanguage(Language language, const std::string& localeFolder) {
  g_language = language;
  if (language == Language::kUntranslated) {
    // gettext answers every text with itself in the C locale.
    std::setlocale(LC_MESSAGES, "C");
    return;
  }
  // gettext looks up LANGUAGE first, but only while the messages locale is not plain C; the
  // user's own locale may be one that is not generated here, so C.UTF-8 (built into the C
  // library) stands in for it then.
  setenv("LANGUAGE", LanguageName(language), 1);
  const char* chosen = std::setlocale(LC_MESSAGES, "");
  if (!chosen || IsNeutralLocale(chosen) ) std::setlocale(LC_MESSAGES, "C.UTF-8");
  bindtextdomain(kDomain, localeFolder.c_str());
  bind_textdomain_codeset(kDomain, "UTF-8");
  // The C library's own texts (strerror) in that language too: without a codeset they are
  // converted to the character set of LC_CTYPE, which stays C, and every Japanese character
  // would come out as '?'.
  bind_textdomain_codeset("libc", "UTF-8");
}

Language CurrentLanguage() { return g_language; }

const char* Translate(Language language, const std::string& localeFolder, const char* text) {
  if (language == Language::kUntranslated || !text || !*text) return text;
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<MessageCatalogue>> catalogues;
  const std::string path = localeFolder + "/" + LanguageName(language) + "/LC_MESSAGES/" + kDomain + ".mo";
  const MessageCatalogue* catalogue = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<MessageCatalogue>& slot = catalogues[path];
    if (!slot) {
      slot = std::make_unique<MessageCatalogue>();
      // A catalogue that cannot be read stays empty: the texts show as written, as gettext's do.
      std::string error;
      slot->Load(path, &error);
    }
    catalogue = slot.get();
  }
  const char* found = catalogue->Find(text);
  return found ? found : text;
}

ScopedLanguage::ScopedLanguage(Language language, std::string localeFolder)
    : m_outer(t_scopedLanguage), m_language(language), m_localeFolder(std::move(localeFolder)) {
  t_scopedLanguage = this;
}

ScopedLanguage::~ScopedLanguage() { t_scopedLanguage = m_outer; }

const ScopedLanguage* ScopedLanguage::Current() { return t_scopedLanguage; }

const char* Tr(const char* text) {
  if (const ScopedLanguage* scoped = t_scopedLanguage)
    return Translate(scoped->Chosen(), scoped->LocaleFolder(), text);
  if (g_language == Language::kUntranslated || !text || !*text) return text;
  return dgettext(kDomain, text);
}

std::string Tr(const std::string& text) { return Tr(text.c_str()); }

std::string Tr(const char* text, std::initializer_list<std::string> arguments) {
  const std::string pattern = Tr(text);
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (pattern[i] == '%' && next >= '1' && next <= '9' &&
        static_cast<std::size_t>(next - '1') < arguments.size()) {
      out += *(arguments.begin() + (next - '1'));
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace platform
