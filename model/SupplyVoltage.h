// SPDX-License-Identifier: MIT
// The supply range of a part, and whether a chosen supply voltage lies inside it. A part
// powered above its range is destroyed, so a job that switches the supply on checks this
// first. Ranges come from the part tables of data/chips/ (built in at configure time) for
// database parts, and from the optional "Voltage" key of a custom part's settings entry.
// A part whose range is not known is not checked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/Records.h"

namespace platform {
class ProfileFile;
}

namespace chipwright {

struct SupplyRange {
  double minVolts = 0;
  double maxVolts = 0;
};

// "1.7-1.95" (as the part tables and the settings entry write it): both numbers positive,
// the first not above the second. Nothing for anything else ("unknown", "", "3.3").
std::optional<SupplyRange> ParseSupplyRange(std::string_view text);
// The same form back: "1.7-1.95".
std::string SupplyRangeValue(const SupplyRange& range);
// For messages: "1.7–1.95 V".
std::string SupplyRangeText(const SupplyRange& range);

// The range the part tables give a database part, found by interface (kInterfaceSpi or
// kInterfaceI2c), manufacturer and part name as the device database writes them (letter case
// ignored; "Atmel (EEPROM)" and "ON Semi/Catalyst" are the tables' "Atmel" and
// "ON Semi (Catalyst)"). Nothing when no row names the part or its range is "unknown".
std::optional<SupplyRange> DatabasePartSupplyRange(InterfaceKind interface, std::string_view manufacturer,
                                                   std::string_view part);

// The range of custom entry n of the interface's custom section, from its "Voltage" key;
// nothing when the key is absent or not a range.
std::optional<SupplyRange> CustomPartSupplyRange(const platform::ProfileFile& settings,
                                                 InterfaceKind interface, int entry);

// The supply voltage of a PowerLevel setting (2 = 3.3 V, 4 = 5.0 V, 16 = 1.8 V, 32 = 2.5 V);
// nothing for any other code.
std::optional<double> PowerLevelVolts(int powerLevel);

// True when volts lies inside the range (the table's figures are exact; a hundredth of a
// volt of rounding is allowed).
bool SupplyVoltageFits(const SupplyRange& range, double volts);

// The texts of the check, kept together. partName is the part as the user chose it.
// Refusal before the supply is switched on:
//   "W25Q64JW-IM takes 1.7–1.95 V: the supply is set to 3.3 V. Nothing was sent to the part."
std::string SupplyVoltageRefusal(std::string_view partName, const SupplyRange& range,
                                 double volts);
// The same voltage, gone on with anyway (a forced job):
//   "Warning: W25Q64JW-IM takes 1.7–1.95 V and is supplied with 3.3 V."
std::string SupplyVoltageForcedWarning(std::string_view partName, const SupplyRange& range,
                                       double volts);
// The board powers the part (the adapter's supply stays off):
//   "Warning: the adapter does not power W25Q64JW-IM; the board must supply 1.7–1.95 V."
std::string ExternalSupplyWarning(std::string_view partName, const SupplyRange& range);
// For the part information: "Supply: 1.7–1.95 V" or "Supply: unknown".
std::string SupplyRangeInfo(const std::optional<SupplyRange>& range);

}  // namespace chipwright
