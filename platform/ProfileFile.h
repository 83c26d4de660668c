// Profile (INI) files with the rules users of Windows profile files rely on:
// section and key names compare without regard to letter case, values are trimmed and cut
// to 999 characters, a missing key gives the caller's default, a write creates the section,
// and comments and lines the module does not understand survive a write unchanged.
//
// The file is parsed once by Load; every lookup afterwards works on the parsed form.
// Save replaces the file atomically, so a crash never leaves half a file behind.
#pragma once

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
  // returns false; the file itself is never written by loading.
  bool Load(const std::string& path);
  // Parses text as the contents of a profile file.
  static ProfileFile FromText(std::string_view text);

  // The trimmed value of the first matching key of the first matching section, or nothing
  // when the section or key is missing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  // Find, or the default when the key is missing.
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view defaultValue) const;
  // The key as a signed decimal integer (optional sign, digits up to the first other
  // character, no digits gives 0); the default when the key is missing or its value empty.
  int GetInt(std::string_view section, std::string_view key, int defaultValue) const;
  bool HasSection(std::string_view section) const;
  // Key names of a section in file order (first section of that name).
  std::vector<std::string> Keys(std::string_view section) const;

  // Sets the value of the first matching key, or appends the key to the section, creating
  // the section at the end of the file when it is missing.
  void SetString(std::string_view section, std::string_view key, std::string_view value);
  void SetInt(std::string_view section, std::string_view key, int value);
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
