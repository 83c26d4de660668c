// SPDX-License-Identifier: MIT
// Texts that describe parts on the command line: the list of the device database and one
// part with all its sets, in the lines the window's information panel shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flows/Jobs.h"
#include "model/DeviceDatabase.h"
#include "model/PanelText.h"
#include "model/Records.h"

namespace cli {

// One SPI or I2C part with its sets, as lines "label  value".
struct PartSets {
  chipwright::MemoryDevice device;
  chipwright::SpiInstructionSet instructions;
  chipwright::SpiEraseSet eraseSet;
  chipwright::SpiDualQuadSet dualQuad;
  chipwright::SpiQuadModeSet quadMode;
};
std::string FormatPartInfo(chipwright::InterfaceKind interface, const std::string& manufacturer,
                           const PartSets& part);

// One part of the list: its interface, manufacturer and name, and (empty for a part the
// database refused) its type, size and page size in bytes.
struct PartRow {
  std::string interface, manufacturer, name, type, size, page;
  bool refused = false;
};
// The parts whose manufacturer or name contains filter (letter case ignored; an empty filter
// keeps all), in the database's order.
std::vector<PartRow> ListParts(const chipwright::DeviceDatabase& database, std::string_view filter);

// The parts whose manufacturer or name contains filter (letter case ignored; an empty filter
// keeps all), one line each with interface, manufacturer, name, type, size and page size,
// under a header. Parts the database refused are marked. Sets *count to the lines listed.
// With namesOnly just the part names, one a line without a header (for shell completion).
std::string FormatPartList(const chipwright::DeviceDatabase& database, std::string_view filter,
                           int* count, bool namesOnly = false);

using chipwright::Lowercase;

}  // namespace cli
