// SPDX-License-Identifier: MIT
#include "model/SupplyVoltage.h"

#include "platform/Language.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <strings.h>

#include "model/CustomParts.h"
#include "model/DeviceDatabase.h"
#include "model/Records.h"
#include "platform/ProfileFile.h"
#include "platform/TextFormat.h"

namespace chipwright {

namespace {

struct SupplyRow {
  InterfaceKind interface;
  const char* vendor;
  const char* part;
  const char* voltage;
};

// Generated from data/chips/*.csv by model/CMakeLists.txt; rows whose range is "unknown" are
// left out.
const SupplyRow kSupplyTable[] = {
#include "SupplyTable.inc"
};

constexpr double kTolerance = 0.005;

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The tables' vendor as the database names it: "ON Semi (Catalyst)" is "ON Semi/Catalyst".
std::string DatabaseVendor(std::string_view vendor) {
  const std::size_t open = vendor.find(" (");
  if (open == std::string_view::npos || vendor.back() != ')') return std::string(vendor);
  return std::string(vendor.substr(0, open)) + "/" +
         std::string(vendor.substr(open + 2, vendor.size() - open - 3));
}

// The database keeps SPI EEPROM makers apart from their Flash entry with " (EEPROM)".
std::string_view WithoutEepromMark(std::string_view manufacturer) {
  constexpr std::string_view kMark = " (EEPROM)";
  if (manufacturer.size() > kMark.size() &&
      EqualNoCase(manufacturer.substr(manufacturer.size() - kMark.size()), kMark)) {
    manufacturer.remove_suffix(kMark.size());
  }
  return manufacturer;
}

std::optional<double> ParseVolts(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return std::nullopt;
  }
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !(value > 0) || value > 100) return std::nullopt;
  return value;
}

std::string Volts(double volts) { return platform::Format("%g", volts); }

// A supply level as it is chosen: "3.3", "5.0".
std::string LevelVolts(double volts) { return platform::Format("%.1f", volts); }

}  // namespace

std::optional<SupplyRange> ParseSupplyRange(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<double> low = ParseVolts(text.substr(0, dash));
  const std::optional<double> high = ParseVolts(text.substr(dash + 1));
  if (!low || !high || *low > *high) return std::nullopt;
  return SupplyRange{*low, *high};
}

std::string SupplyRangeValue(const SupplyRange& range) {
  return Volts(range.minVolts) + "-" + Volts(range.maxVolts);
}

std::string SupplyRangeText(const SupplyRange& range) {
  return platform::Tr("%1\u2013%2 V", {Volts(range.minVolts), Volts(range.maxVolts)});
}

std::optional<SupplyRange> DatabasePartSupplyRange(InterfaceKind interface, std::string_view manufacturer,
                                                   std::string_view part) {
  const std::string_view maker = WithoutEepromMark(manufacturer);
  for (const SupplyRow& row : kSupplyTable) {
    if (row.interface != interface || !EqualNoCase(row.part, part)) continue;
    if (!EqualNoCase(DatabaseVendor(row.vendor), maker)) continue;
    return ParseSupplyRange(row.voltage);
  }
  return std::nullopt;
}

std::optional<SupplyRange> CustomPartSupplyRange(const platform::ProfileFile& settings,
                                                 InterfaceKind interface, int entry) {
  const char* section = CustomEntrySection(settings, interface, entry);
  if (!section || entry < 1) return std::nullopt;
  const std::optional<std::string_view> value =
      settings.FindView(section, FormatKeyName("Device%03d_Voltage", entry));
  if (!value) return std::nullopt;
  return ParseSupplyRange(*value);
}

std::optional<double> PowerLevelVolts(int powerLevel) {
  switch (powerLevel) {
    case 16: return 1.8;
    case 32: return 2.5;
    case 2: return 3.3;
    case 4: return 5.0;
    default: return std::nullopt;
  }
}

bool SupplyVoltageFits(const SupplyRange& range, double volts) {
  return volts + kTolerance >= range.minVolts && volts - kTolerance <= range.maxVolts;
}

std::string SupplyVoltageRefusal(std::string_view partName, const SupplyRange& range,
                                 double volts) {
  return platform::Tr("%1 takes %2: the supply is set to %3 V. Nothing was sent to the part.",
                      {std::string(partName), SupplyRangeText(range), LevelVolts(volts)});
}

std::string SupplyVoltageForcedWarning(std::string_view partName, const SupplyRange& range,
                                       double volts) {
  return platform::Tr("Warning: %1 takes %2 and is supplied with %3 V.",
                      {std::string(partName), SupplyRangeText(range), LevelVolts(volts)});
}

std::string ExternalSupplyWarning(std::string_view partName, const SupplyRange& range) {
  return platform::Tr("Warning: the adapter does not power %1; the board must supply %2.",
                      {std::string(partName), SupplyRangeText(range)});
}

std::string SupplyRangeInfo(const std::optional<SupplyRange>& range) {
  return range ? platform::Tr("Supply: %1", {SupplyRangeText(*range)}) : platform::Tr("Supply: unknown");
}

}  // namespace chipwright
