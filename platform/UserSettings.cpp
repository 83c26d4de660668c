// SPDX-License-Identifier: MIT
#include "platform/UserSettings.h"

#include <cstdlib>

namespace platform {

namespace {

std::optional<std::string> Environment(const char* name) {
  if (!name) return std::nullopt;
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string UserConfigHome() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) return config;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config";
  return {};
}

std::string UserSettings::FilePath() {
  if (const char* explicitPath = std::getenv("KORTARVIK_SETTINGS"); explicitPath && *explicitPath)
    return explicitPath;
  const std::string base = UserConfigHome();
  if (base.empty()) return {};
  return base + "/VERAN/KOR-TARVIK.ini";
}

UserSettings UserSettings::Load() {
  UserSettings settings;
  std::string path = FilePath();
  if (!path.empty()) settings.m_profile.Load(path);
  return settings;
}

UserSettings UserSettings::FromText(std::string_view text) {
  UserSettings settings;
  settings.m_profile = ProfileFile::FromText(text);
  return settings;
}

std::optional<std::string> UserSettings::Value(std::string_view section, std::string_view key,
                                               const char* envVar) const {
  if (std::optional<std::string> fromEnvironment = Environment(envVar)) return fromEnvironment;
  return m_profile.Find(section, key);
}

std::optional<std::string> UserSettings::UnitId(int unitId) const {
  if (unitId < 0 || unitId > 255) return std::nullopt;
  char key[16];
  std::snprintf(key, sizeof key, "UnitID%03d", unitId);
  std::optional<std::string> value = m_profile.Find(kUnitIdSection, key);
  if (!value || value->empty() || value->size() > kMaxUnitIdLength) return std::nullopt;
  return value;
}

std::optional<uint16_t> UserSettings::ParseUsbId(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  } else if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) {
    text.remove_suffix(1);
  }
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!IsHexDigit(c)) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return static_cast<uint16_t>(value);
}

std::optional<uint64_t> UserSettings::ParseByteCount(std::string_view text) {
  int shift = 0;
  if (!text.empty()) {
    switch (text.back() | 0x20) {
      case 'k': shift = 10; break;
      case 'm': shift = 20; break;
      case 'g': shift = 30; break;
      default: break;
    }
    if (shift != 0) text.remove_suffix(1);
  }
  if (text.empty() || text.size() > 15) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value << shift;
}

namespace {

// The capture limit of a section: none when absent; a malformed value is named in *ignored.
std::optional<uint64_t> CaptureLimit(const UserSettings& settings, std::string_view section,
                                     const char* envVar, std::vector<std::string>* ignored) {
  std::optional<std::string> text = settings.Value(section, "CaptureLimit", envVar);
  if (!text || text->empty()) return std::nullopt;
  std::optional<uint64_t> limit = UserSettings::ParseByteCount(*text);
  if (!limit) {
    ignored->push_back(std::string(section) + ": ignoring CaptureLimit=\"" + *text +
                       "\": not a size in bytes (1073741824, 512M, 1G)");
  }
  return limit;
}

}  // namespace

Tarvik2Settings UserSettings::Tarvik2() const {
  Tarvik2Settings values;
  auto id = [&](std::string_view key, const char* envVar, uint16_t* out) {
    std::optional<std::string> text = Value(kTarvik2Section, key, envVar);
    if (!text || text->empty()) return;
    if (std::optional<uint16_t> parsed = ParseUsbId(*text)) {
      *out = *parsed;
    } else {
      values.ignored.push_back("KORTARVIK2: ignoring " + std::string(key) + "=\"" + *text +
                               "\": not a 16-bit hexadecimal id");
    }
  };
  id("VendorId", "KORTARVIK2_VENDOR_ID", &values.vendorId);
  id("ProductId", "KORTARVIK2_PRODUCT_ID", &values.productId);
  id("UpdateProductId", "KORTARVIK2_UPDATE_PRODUCT_ID", &values.updateProductId);
  values.simulate = Value(kTarvik2Section, "Simulate", kTarvik2SimulateVariable).value_or("");
  values.capture = Value(kTarvik2Section, "Capture", kTarvik2CaptureVariable).value_or("");
  values.captureLimit = CaptureLimit(*this, kTarvik2Section, "KORTARVIK2_CAPTURE_LIMIT", &values.ignored);
  return values;
}

TarvikapiSettings UserSettings::Tarvikapi() const {
  TarvikapiSettings values;
  std::optional<std::string> pattern =
      Value(kTarvikapiSection, "DevicePattern", "TARVIKAPI_DEVICE_PATTERN");
  if (pattern && !pattern->empty()) values.devicePattern = *pattern;
  values.simulate = Value(kTarvikapiSection, "Simulate", kTarvikapiSimulateVariable).value_or("");
  values.capture = Value(kTarvikapiSection, "Capture", kTarvikapiCaptureVariable).value_or("");
  values.captureLimit = CaptureLimit(*this, kTarvikapiSection, "TARVIKAPI_CAPTURE_LIMIT", &values.ignored);
  return values;
}

}  // namespace platform
