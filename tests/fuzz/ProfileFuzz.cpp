// SPDX-License-Identifier: MIT
// Profile files: any bytes load, every lookup stays inside the text, and a loaded file
// written out and loaded again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ProfileFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::ProfileFile profile = platform::ProfileFile::FromText(text);
  for (const char* section : {"Header", "Device", "SPI_Device", "S", ""}) {
    for (const std::string& key : profile.Keys(section)) {
      const std::optional<std::string> value = profile.Find(section, key);
      // 999 characters of up to four bytes each.
      if (value && value->size() > 4 * platform::ProfileFile::kMaxValueLength) std::abort();
      profile.GetInt(section, key, 0);
    }
  }
  const std::string once = profile.ToText();
  const std::string twice = platform::ProfileFile::FromText(once).ToText();
  if (once != twice) std::abort();
  profile.SetString("Device", "Interface", "1");
  profile.DeleteKey("Header", "Version");
  profile.DeleteSection("SPI_Device");
  if (profile.GetInt("Device", "Interface", 0) != 1) std::abort();
  return 0;
}
