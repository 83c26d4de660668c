// SPDX-License-Identifier: MIT
// The sector file (named sector erase settings, XML): any text gives a status and the
// settings before any fault, each within the bounds; what was read, written out and read
// again, is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/SectorBox.h"

using namespace chipwright;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<SectorBoxList> settings;
  ParseSectorFile(text, &settings);
  if (settings.size() > static_cast<std::size_t>(kMaxSectorSettings)) std::abort();
  for (const SectorBoxList& setting : settings) {
    if (setting.settingName.size() > kMaxSettingNameBytes) std::abort();
  }
  std::string written;
  if (!FormatSectorFile(settings, &written)) return 0;
  std::vector<SectorBoxList> again;
  if (ParseSectorFile(written, &again) != SectorFileStatus::kRead || !(again == settings)) std::abort();
  return 0;
}
