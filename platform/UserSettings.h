// SPDX-License-Identifier: MIT
// The per-user settings of the adapter libraries: one profile file that names the units by
// serial number and tells the libraries which USB ids to look for and whether to talk to a
// simulated adapter instead. It is read once, when a library loads; environment variables
// override single values so that tests and scripts can choose a simulated adapter without
// touching the user's file.
//
// File: $KORTARVIK_SETTINGS when set and not empty, else
// ${XDG_CONFIG_HOME:-$HOME/.config}/VERAN/KOR-TARVIK.ini. The libraries only read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ProfileFile.h"

namespace platform {

// Sections and keys of the file.
inline constexpr std::string_view kUnitIdSection = "Software\\VERAN\\KOR-TARVIK2\\Settings";
inline constexpr std::string_view kTarvik2Section = "KORTARVIK2";
inline constexpr std::string_view kTarvikapiSection = "tarvikapi";

// The USB ids the second-generation library looks for when the file names none.
inline constexpr uint16_t kDefaultTarvik2VendorId = 0x1209;
inline constexpr uint16_t kDefaultTarvik2ProductId = 0x4B32;
inline constexpr uint16_t kDefaultTarvik2UpdateProductId = 0x4B33;
inline constexpr const char* kDefaultTarvikapiDevicePattern = "/dev/sg%d";

// Environment variables that override the file's values.
inline constexpr const char* kTarvik2SimulateVariable = "KORTARVIK2_SIMULATE";
inline constexpr const char* kTarvik2CaptureVariable = "KORTARVIK2_CAPTURE";
inline constexpr const char* kTarvikapiSimulateVariable = "TARVIKAPI_SIMULATE";
inline constexpr const char* kTarvikapiCaptureVariable = "TARVIKAPI_CAPTURE";

// Longest unit-id value that counts; a longer one is treated as absent.
inline constexpr std::size_t kMaxUnitIdLength = 15;

struct Tarvik2Settings {
  uint16_t vendorId = kDefaultTarvik2VendorId;
  uint16_t productId = kDefaultTarvik2ProductId;
  uint16_t updateProductId = kDefaultTarvik2UpdateProductId;
  // Simulator configuration text; empty = real adapters.
  std::string simulate;
  // Capture file for every USB transfer; empty = none.
  std::string capture;
  // Most bytes the capture file may grow to; none = the capture's own default.
  std::optional<uint64_t> captureLimit;
  // One line for each malformed value that was left at its default, for the library to
  // show when it starts.
  std::vector<std::string> ignored;
};

struct TarvikapiSettings {
  // printf pattern of the SCSI generic nodes tried, one %d for the numbers 1-9.
  std::string devicePattern = kDefaultTarvikapiDevicePattern;
  // Simulator configuration text; empty = real adapters.
  std::string simulate;
  // Capture file for every SCSI command; empty = none.
  std::string capture;
  // Most bytes the capture file may grow to; none = the capture's own default.
  std::optional<uint64_t> captureLimit;
  // As for Tarvik2Settings.
  std::vector<std::string> ignored;
};

// The user's configuration folder: $XDG_CONFIG_HOME when set and not empty, else
// $HOME/.config; empty when neither is set. The programs keep their per-user files in folders
// below it.
std::string UserConfigHome();

class UserSettings {
 public:
  // Where the file is looked for, from the environment as it is now.
  static std::string FilePath();
  // Reads the file. A missing or unreadable file gives the defaults. The overriding
  // environment variables are read when a value is asked for; the libraries ask once, at load.
  static UserSettings Load();
  // Settings from a file text, with the environment as it is now; for tools and tests.
  static UserSettings FromText(std::string_view text);

  // The value of a key; when envVar is given and that variable is set (even to an empty
  // text) the variable wins. Nothing when neither is present.
  std::optional<std::string> Value(std::string_view section, std::string_view key,
                                   const char* envVar = nullptr) const;

  // "UnitID%03d" (units 1-255 are named by it; 0 is only ever asked for by number): the value
  // when present, not empty and not longer than kMaxUnitIdLength characters; otherwise
  // nothing.
  std::optional<std::string> UnitId(int unitId) const;

  Tarvik2Settings Tarvik2() const;
  TarvikapiSettings Tarvikapi() const;

  const ProfileFile& Profile() const { return m_profile; }

  // A 16-bit id written "0x1209", "1209", "1209h" (hexadecimal in every form); nothing when
  // the text is not such a number.
  static std::optional<uint16_t> ParseUsbId(std::string_view text);
  // A size in bytes: decimal digits, optionally followed by K, M or G (times 1024, 1024², 1024³).
  static std::optional<uint64_t> ParseByteCount(std::string_view text);

 private:
  ProfileFile m_profile;
};

}  // namespace platform
