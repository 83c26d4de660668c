// SPDX-License-Identifier: MIT
// A compiled gettext catalogue (.mo) read into memory and looked up by text, for code that
// must translate without touching the process's locale: a library loaded into someone
// else's program (the Python module) cannot call setlocale or set LANGUAGE.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {

class MessageCatalogue {
 public:
  // Reads the file; false with *error when it cannot be read or is no .mo file. Both byte
  // orders are read; a translation with plural forms answers with its first form.
  bool Load(const std::string& path, std::string* error);
  // From bytes already read (the same checks).
  bool Parse(std::string bytes, std::string* error);

  // The translation of text, or null when the catalogue has none (or an empty one).
  const char* Find(std::string_view text) const;
  std::size_t Size() const { return m_entries.size(); }

 private:
  std::string m_bytes;  // the file; the entries point into it
  std::unordered_map<std::string_view, const char*> m_entries;
};

}  // namespace platform
