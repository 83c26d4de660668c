// SPDX-License-Identifier: MIT
#include "model/PanelText.h"

#include "platform/Language.h"

#include <cstdio>

#include "model/DeviceDatabase.h"

namespace chipwright {

namespace {

std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

std::string FormatPartName(InterfaceKind interface, const MemoryDevice& part) {
  if (interface != kInterfaceSpi) return part.name;
  return part.name + "  (" + DeviceTypeName(part.deviceType) + ")";
}

std::string FormatCapacity(const MemoryDevice& part) {
  return Format("%d x %d bit", part.memorySize, part.bitWidth);
}

std::string FormatPageSize(const MemoryDevice& part) { return Format("%d byte", part.pageSize); }

std::string FormatAddressType(InterfaceKind interface, const MemoryDevice& part) {
  const char* reach = interface == kInterfaceSpi ? SpiFourByteAddressingText(part.addressType) : "";
  if (*reach == '\0') return Format("%d", part.addressType);
  return Format("%d  (%s)", part.addressType, reach);
}

std::string FormatDeviceAddress(const MemoryDevice& part) {
  return Format("%02Xh", static_cast<unsigned>(part.deviceAddress));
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

AdapterSummary AdapterSummaryFor(InterfaceKind interface, const AdapterSettings& settings, int autoErase,
                                 int eraseMask) {
  AdapterSummary summary;
  summary.power = settings.PowerCtrl;
  summary.voltage = settings.PowerLevel;
  if (interface == kInterfaceI2c) {
    summary.frequency = settings.I2C_Freq;
    summary.interval = settings.I2C_Interval;
    summary.i2cMode = settings.I2C_Mode;
    return summary;
  }
  summary.frequency = settings.SPI_Freq;
  summary.interval = settings.SPI_Interval;
  summary.autoErase = autoErase;
  if (interface == kInterfaceSpi) {
    summary.spiMode = settings.SPI_Mode;
    summary.eraseMask = eraseMask;
  } else {
    summary.i2cMode = settings.I2C_Mode;
  }
  return summary;
}

std::string FormatAdapterCaption(Instrument instrument, InterfaceKind interface) {
  return platform::Tr("%1 %2 設定", {InstrumentName(instrument), InterfaceName(interface)});
}

std::string FormatFrequency(int32_t kilohertz) { return Format("%d KHz", kilohertz); }

std::string FormatInterval(int32_t microseconds) { return Format("%d μsec", microseconds); }

const char* VoltageText(int32_t code) {
  switch (code) {
    case 32: return "2.5 V";
    case 16: return "1.8 V";
    case 4: return "5.0 V";
    default: return "3.3 V";
  }
}

const char* OnOffText(int32_t value) { return value == 1 ? "ON" : "OFF"; }

const char* ModeText(InterfaceKind interface, const AdapterSummary& summary) {
  return interface == kInterfaceSpi ? SpiModeName(summary.spiMode) : I2cModeName(summary.i2cMode);
}

}  // namespace chipwright
