#include "cli/PartText.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "flows/Operations.h"

namespace cli {

using namespace chipwright;

namespace {

std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

int DisplayWidth(std::string_view text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    width += length >= 3 ? 2 : 1;
    i += length;
  }
  return width;
}

std::string Pad(std::string_view text, int width) {
  std::string out(text);
  out.append(static_cast<std::size_t>(std::max(width - DisplayWidth(text), 0)), ' ');
  return out;
}

constexpr int kLabelWidth = 20;

// A labelled value; the lines after the first of a value of several lines are indented
// under it.
void AddLine(std::string* out, std::string_view label, std::string_view value) {
  std::string indent(kLabelWidth, ' ');
  *out += Pad(label, kLabelWidth);
  for (std::size_t i = 0; i < value.size(); ++i) {
    *out += value[i];
    if (value[i] == '\n') *out += indent;
  }
  *out += "\n";
}

}  // namespace

std::string Lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string FormatOpcodeLine(const SpiInstructionSet& s) {
  return Format("  %02X        %02X         %02X        %02X       %02X       %02X", s.read,
                s.write, s.wrdi, s.wren, s.rdsr, s.wrsr);
}

std::string FormatEraseText(const MemoryDevice& part, const SpiInstructionSet& instructions,
                            const SpiEraseSet& e) {
  if (part.eraseSetIndex < 1) {
    if (instructions.chipErase < 1) {
      return "INST :      -            -            -            -\n"
             "SIZE :      -            -            -";
    }
    return Format("INST :      -            -            -           %02x\n"
                  "SIZE :      -            -            -",
                  instructions.chipErase);
  }
  std::string text = "INST :      ";
  text += e.serOpcode < 0 ? " -          " : Format("%02X        ", e.serOpcode);
  text += e.ber1Opcode < 0 ? " -           " : Format("%02X          ", e.ber1Opcode);
  text += e.ber2Opcode < 0 ? " -          " : Format("%02X         ", e.ber2Opcode);
  text += e.cerOpcode < 0 ? " -\n" : Format("%02X\n", e.cerOpcode);
  text += "SIZE :      ";
  for (int32_t size : {e.serSizeKb, e.ber1SizeKb, e.ber2SizeKb}) {
    text += size < 0 ? " -          " : Format("%2d KB     ", size);
  }
  text += "-";
  return text;
}

std::string FormatDualQuadText(const SpiDualQuadSet& s) {
  return Format("INST :      %02X        %02X         %02X        %02X\n"
                "DUMMY:   %02X        %02X         %02X        %02X",
                s.dor, s.dpp, s.qor, s.qpp, s.dorDummy, s.dppDummy, s.qorDummy, s.qppDummy);
}

std::string FormatQuadMethod(const SpiQuadModeSet& set, bool enable) {
  const char* head = enable ? "QE :         " : "QD :         ";
  const unsigned d1 = set.Data1(enable), d2 = set.Data2(enable);
  switch (set.Method(enable)) {
    case kQuadNone: return std::string(head) + "NONE";
    case kQuadWrsr1: return std::string(head) + Format("WRSR %02X", d1);
    case kQuadWrsr2: return std::string(head) + Format("WRSR %02X %02X", d1, d2);
    case kQuadCommand: return std::string(head) + Format("CMD %02X", d1);
    default: return std::string(head) + Format("? (method %u)", set.Method(enable));
  }
}

std::string FormatPartInfo(int interface, const std::string& manufacturer, const PartSets& p) {
  const MemoryDevice& d = p.device;
  const bool spi = interface == kInterfaceSpi;
  std::string out;
  AddLine(&out, "メーカー:", manufacturer);
  AddLine(&out, "型番:", spi ? Format("%s  (%s)", d.name.c_str(), DeviceTypeName(d.deviceType))
                             : d.name);
  AddLine(&out, "メモリー容量:", Format("%d x %d bit", d.memorySize, d.bitWidth));
  AddLine(&out, "ページサイズ:", Format("%d byte", d.pageSize));
  AddLine(&out, "インターフェース:", InterfaceName(interface));
  AddLine(&out, "アドレスタイプ:", Format("%d", d.addressType));
  if (!spi) {
    AddLine(&out, "デバイスアドレス：", Format("%02Xh", d.deviceAddress));
    return out;
  }
  AddLine(&out, "SPI命令セット:", std::string(kOpcodeHeader) + "\n" + FormatOpcodeLine(p.instructions));
  AddLine(&out, "消去命令セット:",
          std::string(kEraseHeader) + "\n" + FormatEraseText(d, p.instructions, p.eraseSet));
  if (d.dualQuadSetIndex >= 1) {
    AddLine(&out, "DUAL/QUAD:", std::string(kDualQuadHeader) + "\n" + FormatDualQuadText(p.dualQuad));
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
  if (ErasesByFill(d, mask)) commands += commands.empty() ? "(0xFF fill)" : "  (erase writes 0xFF)";
  AddLine(&out, "消去コマンド:", commands);
  return out;
}

std::string FormatPartList(const DeviceDatabase& database, std::string_view filter, int* count) {
  struct Row {
    std::string interface, manufacturer, name, type, size, page;
  };
  std::vector<Row> rows;
  const std::string wanted = Lowercase(filter);
  for (int interface : {kInterfaceSpi, kInterfaceI2c}) {
    for (int m = 0; m < database.ManufacturerCount(interface); ++m) {
      const std::string& maker = database.ManufacturerName(interface, m);
      const bool makerMatches = Lowercase(maker).find(wanted) != std::string::npos;
      for (int p = 0; p < database.PartCount(interface, m); ++p) {
        const std::string& name = database.PartName(interface, m, p);
        if (!makerMatches && Lowercase(name).find(wanted) == std::string::npos) continue;
        Row row{InterfaceName(interface), maker, name, "", "", ""};
        if (const MemoryDevice* part = database.Part(interface, m, p)) {
          row.type = interface == kInterfaceSpi ? DeviceTypeName(part->deviceType) : "EEPROM";
          row.size = std::to_string(part->memorySize);
          row.page = std::to_string(part->pageSize);
        } else {
          row.type = "(refused)";
        }
        rows.push_back(std::move(row));
      }
    }
  }
  *count = static_cast<int>(rows.size());
  Row header{"IF", "MANUFACTURER", "PART", "TYPE", "SIZE", "PAGE"};
  std::size_t w[5] = {header.interface.size(), header.manufacturer.size(), header.name.size(),
                      header.type.size(), header.size.size()};
  for (const Row& r : rows) {
    w[0] = std::max(w[0], r.interface.size());
    w[1] = std::max<std::size_t>(w[1], DisplayWidth(r.manufacturer));
    w[2] = std::max<std::size_t>(w[2], DisplayWidth(r.name));
    w[3] = std::max(w[3], r.type.size());
    w[4] = std::max(w[4], r.size.size());
  }
  auto line = [&](const Row& r) {
    std::string sizeColumn(w[4] - r.size.size(), ' ');
    return Pad(r.interface, static_cast<int>(w[0]) + 2) +
           Pad(r.manufacturer, static_cast<int>(w[1]) + 2) +
           Pad(r.name, static_cast<int>(w[2]) + 2) + Pad(r.type, static_cast<int>(w[3]) + 2) +
           sizeColumn + r.size + "  " + r.page + "\n";
  };
  if (rows.empty()) return std::string();
  std::string out = line(header);
  for (const Row& r : rows) out += line(r);
  return out;
}

}  // namespace cli
