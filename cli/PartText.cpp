// SPDX-License-Identifier: MIT
#include "cli/PartText.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/DisplayWidth.h"
#include "flows/Operations.h"
#include "platform/Language.h"

namespace cli {

using namespace chipwright;

namespace {

constexpr int kLabelWidth = 20;

// A labelled value; the lines after the first of a value of several lines are indented
// under it.
void AddLine(std::string* out, std::string_view label, std::string_view value) {
  std::string indent(kLabelWidth, ' ');
  *out += PadRight(label, kLabelWidth);
  for (std::size_t i = 0; i < value.size(); ++i) {
    *out += value[i];
    if (value[i] == '\n') *out += indent;
  }
  *out += "\n";
}

}  // namespace

std::string FormatPartInfo(InterfaceKind interface, const std::string& manufacturer, const PartSets& p) {
  const MemoryDevice& d = p.device;
  const bool spi = interface == kInterfaceSpi;
  std::string out;
  AddLine(&out, platform::Tr("メーカー:"), manufacturer);
  AddLine(&out, platform::Tr("型番:"), FormatPartName(interface, d));
  AddLine(&out, platform::Tr("メモリー容量:"), FormatCapacity(d));
  AddLine(&out, platform::Tr("ページサイズ:"), FormatPageSize(d));
  AddLine(&out, platform::Tr("インターフェース:"), InterfaceName(interface));
  AddLine(&out, platform::Tr("アドレスタイプ:"), FormatAddressType(interface, d));
  if (!spi) {
    AddLine(&out, platform::Tr("デバイスアドレス："), FormatDeviceAddress(d));
    return out;
  }
  AddLine(&out, platform::Tr("SPI命令セット:"), std::string(kOpcodeHeader) + "\n" + FormatOpcodeLine(p.instructions));
  AddLine(&out, platform::Tr("消去命令セット:"),
          std::string(kEraseHeader) + "\n" + FormatEraseText(d, p.instructions, p.eraseSet));
  if (d.dualQuadSetIndex >= 1) {
    AddLine(&out, platform::Tr("DUAL/QUAD:"), std::string(kDualQuadHeader) + "\n" + FormatDualQuadText(p.dualQuad));
  }
  if (d.quadModeIndex >= 1) {
    AddLine(&out, "", FormatQuadMethod(p.quadMode, true));
    AddLine(&out, "", FormatQuadMethod(p.quadMode, false));
  }
  const int mask = EraseCommandMask(d, p.instructions, p.eraseSet);
  std::string commands;
  for (int command : EraseCommandList(mask)) {
    if (!commands.empty()) commands += " ";
    commands += EraseCommandName(command);
  }
  if (ErasesByFill(d, mask)) commands += platform::Tr(commands.empty() ? N_("(0xFF fill)") : N_("  (erase writes 0xFF)"));
  AddLine(&out, platform::Tr("消去コマンド:"), commands);
  return out;
}

std::vector<PartRow> ListParts(const DeviceDatabase& database, std::string_view filter) {
  std::vector<PartRow> rows;
  const std::string wanted = Lowercase(filter);
  for (InterfaceKind interface : {kInterfaceSpi, kInterfaceI2c}) {
    for (int m = 0; m < database.ManufacturerCount(interface); ++m) {
      const std::string& maker = database.ManufacturerName(interface, m);
      const bool makerMatches = Lowercase(maker).find(wanted) != std::string::npos;
      for (int p = 0; p < database.PartCount(interface, m); ++p) {
        const std::string& name = database.PartName(interface, m, p);
        if (!makerMatches && Lowercase(name).find(wanted) == std::string::npos) continue;
        PartRow row{InterfaceName(interface), maker, name, "", "", "", false};
        if (const MemoryDevice* part = database.Part(interface, m, p)) {
          row.type = interface == kInterfaceSpi ? DeviceTypeName(part->deviceType) : "EEPROM";
          row.size = std::to_string(part->memorySize);
          row.page = std::to_string(part->pageSize);
        } else {
          row.refused = true;
        }
        rows.push_back(std::move(row));
      }
    }
  }
  return rows;
}

std::string FormatPartList(const DeviceDatabase& database, std::string_view filter, int* count,
                           bool namesOnly) {
  using Row = PartRow;
  std::vector<Row> rows = ListParts(database, filter);
  for (Row& row : rows) {
    if (row.refused) row.type = platform::Tr("(refused)");
  }
  *count = static_cast<int>(rows.size());
  if (namesOnly) {
    std::string names;
    for (const Row& r : rows) names += r.name + "\n";
    return names;
  }
  Row header{platform::Tr("IF"), platform::Tr("MANUFACTURER"), platform::Tr("PART"),
             platform::Tr("TYPE"), platform::Tr("SIZE"), platform::Tr("PAGE"), false};
  // Display widths: a translated header may hold double-width characters.
  std::size_t w[5] = {static_cast<std::size_t>(DisplayWidth(header.interface)),
                      static_cast<std::size_t>(DisplayWidth(header.manufacturer)),
                      static_cast<std::size_t>(DisplayWidth(header.name)),
                      static_cast<std::size_t>(DisplayWidth(header.type)),
                      static_cast<std::size_t>(DisplayWidth(header.size))};
  for (const Row& r : rows) {
    w[0] = std::max(w[0], r.interface.size());
    w[1] = std::max<std::size_t>(w[1], DisplayWidth(r.manufacturer));
    w[2] = std::max<std::size_t>(w[2], DisplayWidth(r.name));
    w[3] = std::max<std::size_t>(w[3], DisplayWidth(r.type));
    w[4] = std::max(w[4], r.size.size());
  }
  auto line = [&](const Row& r) {
    std::string sizeColumn(w[4] - static_cast<std::size_t>(DisplayWidth(r.size)), ' ');
    return PadRight(r.interface, static_cast<int>(w[0]) + 2) +
           PadRight(r.manufacturer, static_cast<int>(w[1]) + 2) +
           PadRight(r.name, static_cast<int>(w[2]) + 2) + PadRight(r.type, static_cast<int>(w[3]) + 2) +
           sizeColumn + r.size + "  " + r.page + "\n";
  };
  if (rows.empty()) return std::string();
  std::string out = line(header);
  for (const Row& r : rows) out += line(r);
  return out;
}

}  // namespace cli
