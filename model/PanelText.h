// SPDX-License-Identifier: MIT
// The texts of the information panel of the main window: the selected part's lines with its
// SPI sets, and the adapter summary. The command line prints the same lines in `info`.
#pragma once

#include <cstdint>
#include <string>

#include "model/Records.h"

namespace chipwright {

// Header lines above the set values.
inline constexpr const char* kOpcodeHeader = "READ  WRITE  WRDI  WREN  RDSR  WRSR ";
inline constexpr const char* kEraseHeader = "               SER      BER1     BER2     CER";
inline constexpr const char* kDualQuadHeader = "               DOR     DPP      QOR    QPP";

// SPI parts "NAME  (FLASH)" or "NAME  (EEPROM)"; I2C parts the name alone.
std::string FormatPartName(InterfaceKind interface, const MemoryDevice& part);
// "%d x %d bit" with the memory size and the bit width.
std::string FormatCapacity(const MemoryDevice& part);
// "%d byte" with the page size.
std::string FormatPageSize(const MemoryDevice& part);
// The address type's number; for the SPI Flash types above 16 MiB also how the part reaches
// its upper addresses ("5  (4バイトアドレス命令)").
std::string FormatAddressType(InterfaceKind interface, const MemoryDevice& part);
// "%02Xh" with the I2C device address.
std::string FormatDeviceAddress(const MemoryDevice& part);

// "  %02X        %02X …" with READ, WRITE, WRDI, WREN, RDSR, WRSR.
std::string FormatOpcodeLine(const SpiInstructionSet& instructions);
// The two lines "INST : …\nSIZE : …" of the erase set; a part without erase set shows
// only the chip-erase opcode of its instruction set.
std::string FormatEraseText(const MemoryDevice& part, const SpiInstructionSet& instructions,
                            const SpiEraseSet& eraseSet);
// "INST : …\nDUMMY: …" with the four opcodes and their dummy counts.
std::string FormatDualQuadText(const SpiDualQuadSet& set);
// "QE :         WRSR 02" and the like; enable selects the quad-enable or -disable half.
std::string FormatQuadMethod(const SpiQuadModeSet& set, bool enable);

// What the adapter group shows. For an SPI part it comes from the SPI settings with the
// automatic erase and the part's erase commands; otherwise from the I2C settings (with no
// part selected: SPI clock and interval, I2C mode).
struct AdapterSummary {
  int32_t frequency = 0;  // kHz
  int32_t interval = 0;   // µs
  int32_t power = 0;      // 1: the adapter supplies the memory
  int32_t voltage = 0;    // PowerLevel code
  SpiMode spiMode = kSpiSingle;
  I2cMode i2cMode = kI2cStandardFast;
  int32_t autoErase = 0;
  int eraseMask = 0;
};
AdapterSummary AdapterSummaryFor(InterfaceKind interface, const AdapterSettings& settings, int autoErase,
                                 int eraseMask);

// "KOR-TARVIK2 SPI 設定": the adapter model's and the interface's names.
std::string FormatAdapterCaption(Instrument instrument, InterfaceKind interface);
// "%d KHz".
std::string FormatFrequency(int32_t kilohertz);
// "%d μsec".
std::string FormatInterval(int32_t microseconds);
// PowerLevel code 32 "2.5 V", 16 "1.8 V", 4 "5.0 V", any other "3.3 V".
const char* VoltageText(int32_t code);
// "ON" for 1, "OFF" otherwise.
const char* OnOffText(int32_t value);
// The mode line: the SPI mode name for an SPI part, the I2C mode name otherwise (also with
// no part selected).
const char* ModeText(InterfaceKind interface, const AdapterSummary& summary);

}  // namespace chipwright
