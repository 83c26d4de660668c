// SPDX-License-Identifier: MIT
// Profile (INI) files with the rules users of Windows profile files rely on:
// section and key names compare without regard to letter case, values are trimmed and cut
// to 999 characters, a missing key gives the caller's default, a write creates the section,
// and comments and lines the module does not understand survive a write unchanged.
//
// The file is parsed once by Load; every lookup afterwards works on the parsed form through a
// hash index of sections and keys. Save replaces the file atomically, so a crash never leaves
// half a file behind.
//
// Reading rules in detail:
// - a line whose first non-blank character is '[' starts a section; its name runs to the
//   first ']' (or the end of the line) and is trimmed;
// - lines starting with ';' or '#', blank lines and lines without '=' are kept as they are
//   and never read;
// - "key=value": key and value are trimmed of blanks; the value ends at a NUL byte, if any,
//   and is cut to kMaxValueLength characters (UTF-8 sequences are never split);
// - names compare without regard to the case of ASCII letters;
// - when a section or a key occurs twice, the first one is read (keys of a later section of
//   the same name are not seen);
// - a UTF-8 byte-order mark is skipped and written back; CRLF and LF line ends are accepted
//   and the style of the first line is kept on writing; a line that ended otherwise (LF
//   among CRLF, CRLF among LF, a CR too many) is written back with its own ending;
// - a file in UTF-16 with a byte-order mark or in CP932 (files from Windows) is read as
//   UTF-8 and saved in its own encoding again (platform/TextEncoding.h); FromText and
//   ToText are UTF-8.
//
// A loaded profile may be read from several threads at once; a profile that is being
// changed belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ProfileFile {
 public:
  // Longest value a read gives back; longer values are cut.
  static constexpr std::size_t kMaxValueLength = 999;

  ProfileFile();
  ~ProfileFile();
  ProfileFile(const ProfileFile&);
  ProfileFile& operator=(const ProfileFile&);
  ProfileFile(ProfileFile&&) noexcept;
  ProfileFile& operator=(ProfileFile&&) noexcept;

  // Reads and parses the file. A missing or unreadable file leaves an empty profile and
  // returns false, with the reason (errno; ENOENT for a missing file) in *errorNumber when
  // given. The file itself is never written by loading.
  bool Load(const std::string& path, int* errorNumber = nullptr);
  // Parses text as the contents of a profile file.
  static ProfileFile FromText(std::string_view text);

  // The trimmed value of the first matching key of the first matching section, or nothing
  // when the section or key is missing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  // Find without a copy; the view stays valid until the profile is changed or destroyed.
  std::optional<std::string_view> FindView(std::string_view section, std::string_view key) const;
  // Find, or the default when the key is missing.
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view defaultValue) const;
  // The key as a signed decimal integer (optional sign, digits up to the first other
  // character, no digits gives 0; a number beyond the range of int gives INT_MAX or INT_MIN);
  // the default when the key is missing or its value empty.
  int GetInt(std::string_view section, std::string_view key, int defaultValue) const;
  bool HasSection(std::string_view section) const;

  // A section looked up once for many reads from it. It stays valid until the profile
  // changes; a handle of a missing section finds nothing.
  class SectionHandle {
   public:
    bool IsValid() const { return m_index != kNoSection; }

   private:
    friend class ProfileFile;
    static constexpr uint32_t kNoSection = UINT32_MAX;
    uint32_t m_index = kNoSection;
  };
  SectionHandle FindSection(std::string_view section) const;
  std::optional<std::string_view> FindView(SectionHandle section, std::string_view key) const;

  // For reading many keys of a section in the order the file holds them: a lookup through a
  // cursor first tries the key line after the cursor's last find and goes through the index
  // only when that line is not the key. The result is always the one FindView gives.
  class KeyCursor {
   private:
    friend class ProfileFile;
    uint32_t m_nextLine = 0;
  };
  std::optional<std::string_view> FindView(SectionHandle section, std::string_view key,
                                           KeyCursor* cursor) const;
  int GetInt(SectionHandle section, std::string_view key, int defaultValue) const;
  // Key names of a section in file order (first section of that name).
  std::vector<std::string> Keys(std::string_view section) const;

  // Sets the value of the first matching key, or appends the key after the last key of the
  // section, creating the section at the end of the file when it is missing. Line breaks in
  // the value become blanks and a NUL byte ends it, so that a value can never add lines. A
  // section name holding ']' or a line break, or a key holding '=' or a line break, cannot
  // be written and is ignored.
  void SetString(std::string_view section, std::string_view key, std::string_view value);
  void SetInt(std::string_view section, std::string_view key, int value);
  // Removes every line of that key from the first section of that name.
  void DeleteKey(std::string_view section, std::string_view key);
  // Removes every section of that name with all its lines.
  void DeleteSection(std::string_view section);

  // The profile as file text, foreign lines and comments included.
  std::string ToText() const;
  // Writes the profile to path through a temporary file and a rename. On failure the
  // previous file stays whole and the reason is put into *error when given.
  bool Save(const std::string& path, std::string* error = nullptr) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
