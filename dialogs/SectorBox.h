// SPDX-License-Identifier: MIT
// Named sector erase settings and their file "EEPROMSector.xml": the store the sector erase
// dialog reads at opening and writes back after every save and delete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flows/Operations.h"

namespace chipwright {

// Ranges one setting can hold; a file with more items in a setting keeps the first ones.
inline constexpr int kSectorRangeCapacity = 50;
inline constexpr uint32_t kDefaultSectorSizeKb = 4;

// One named setting.
struct SectorBoxList {
  std::string settingName;
  // Sector size in KB when the setting was saved: 2, 4, 8, 16, 32 or 64.
  uint32_t sectorSizeKb = kDefaultSectorSizeKb;
  // At most kSectorRangeCapacity, ascending by start, pairwise disjoint.
  std::vector<SectorRange> ranges;

  int rangeCount() const { return static_cast<int>(ranges.size()); }
  bool operator==(const SectorBoxList&) const = default;
};

// Setting names are compared without regard to the letter case of A–Z.
bool SameSettingName(std::string_view a, std::string_view b);

// Bounds on what a sector file may hold; beyond them reading stops as at a malformed file.
inline constexpr std::size_t kMaxSectorFileBytes = 4 * 1024 * 1024;
inline constexpr int kMaxSectorSettings = 10000;
inline constexpr std::size_t kMaxSettingNameBytes = 1024;

enum class SectorFileStatus {
  kRead,       // the whole file was read
  kMissing,    // no file, or it cannot be opened: no settings
  kMalformed,  // not well-formed, cut short, or beyond the bounds: the settings before the fault
  kRefused,    // a document type definition or an entity reference: the settings before it
};

// Reads the settings of a sector file's text, appending them to *settings.
SectorFileStatus ParseSectorFile(std::string_view text, std::vector<SectorBoxList>* settings);
// The text of a sector file holding the settings in their order.
bool FormatSectorFile(const std::vector<SectorBoxList>& settings, std::string* text);

class CSectorBox {
 public:
  // Reads the file at once.
  explicit CSectorBox(std::string path);

  SectorFileStatus LoadSectorFile();
  // Replaces the file with the whole list in one step. When the file was not read whole
  // (malformed or refused), its previous contents are first kept beside it as
  // "EEPROMSector.xml.bak", so that what could not be read is not lost by the save.
  bool SaveSectorFile(std::string* error = nullptr);

  // Replaces the setting of that name (which takes the given letter case) or appends one.
  // Ranges beyond kSectorRangeCapacity are dropped.
  void StoreSetting(const SectorBoxList& setting);
  // Removes the first setting of that name; nothing when there is none.
  void DeleteSetting(std::string_view name);
  std::optional<SectorBoxList> FindSetting(std::string_view name) const;

  int Count() const { return static_cast<int>(m_settings.size()); }
  const std::string& SettingName(int index) const {
    return m_settings[static_cast<std::size_t>(index)].settingName;
  }
  const std::vector<SectorBoxList>& Settings() const { return m_settings; }
  const std::string& Path() const { return m_path; }
  SectorFileStatus LastLoadStatus() const { return m_loadStatus; }

 private:
  std::string m_path;
  std::vector<SectorBoxList> m_settings;
  SectorFileStatus m_loadStatus = SectorFileStatus::kMissing;
  bool m_keepPrevious = false;
};

}  // namespace chipwright
