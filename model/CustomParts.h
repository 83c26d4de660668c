// SPDX-License-Identifier: MIT
// The reading side of the user's custom parts, which the custom-part dialogs keep in the
// settings file "Chipwright.ini" (sections "SPICustomDevice" and "I2CCustomDevice", entries
// numbered from 1 without gaps, keys "Device%03d_Name" and so on; the SPI list goes on in
// "SPICustomDevice_Ext" from its first part with four address bytes).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/Records.h"

namespace platform {
class ProfileFile;
}

namespace chipwright {

inline constexpr const char* kSpiCustomSection = "SPICustomDevice";
// The rest of the custom SPI list, from the first entry with four address bytes (address
// types 5, 6 and 7) on, numbered on from "SPICustomDevice": a reader that knows that section
// and the address types 1 to 4 only finds none of these entries, and its restore of a saved
// selection of one finds no entry. Read as the continuation of "SPICustomDevice" from the
// first number that section lacks, so that files without it read as they always did.
inline constexpr const char* kSpiCustomContinuedSection = "SPICustomDevice_Ext";
inline constexpr const char* kI2cCustomSection = "I2CCustomDevice";

// Name shown as the manufacturer of a custom part.
inline constexpr const char* kCustomManufacturerName = "(Custom Parameters)";

// A custom SPI part with all its sets.
struct CustomSpiPart {
  MemoryDevice device;
  SpiInstructionSet instructions;
  SpiEraseSet eraseSet;
  SpiDualQuadSet dualQuadSet;
  SpiQuadModeSet quadModeSet;
};

// The section of an interface's custom parts; null for anything but SPI and I2C.
const char* CustomSection(InterfaceKind interface);

// The section that holds entry n of the interface's custom list ("SPICustomDevice" or its
// continuation, "I2CCustomDevice"); null for an interface without custom parts.
const char* CustomEntrySection(const platform::ProfileFile& settings, InterfaceKind interface, int entry);

// The entry number (1, 2, …) whose name equals name exactly (case-sensitive), or -1. The
// search ends at the first entry without a name.
int FindCustomEntry(const platform::ProfileFile& settings, InterfaceKind interface, std::string_view name);

// Reads entry n of "SPICustomDevice". name, memory size, page size, address type (0 when
// absent), bit width 8 and the six opcodes READ … WRSR (0 when absent); the instruction set
// names no chip-erase opcode (-1) and the part no instruction set number (0). The further
// keys the SPI custom dialog writes give the rest:
// - Type 1 makes a FLASH part, anything else (or no Type) an EEPROM part;
// - a FLASH part with an InstErase list ("SER, BER1, BER2, CER opcodes, SER, BER1, BER2
//   sizes in KB") gets erase set number 1 with those values as written; otherwise erase set
//   number 0 and an erase set of -1 everywhere;
// - Quad, QuadEnable and QuadDisable all present give dual/quad and quad-mode set numbers 1
//   with their values (the operands the method uses); otherwise both numbers are 0 and both
//   sets zero;
// - WriteMethod (optional) says how a Flash part without pages programs and takes its
//   status writes (ParseWriteMethod); absent or not understood: as any other part.
// An entry that does not exist (n < 1, or no name) leaves an empty name and false.
bool ParseCustomSpiEntry(const platform::ProfileFile& settings, int entry, CustomSpiPart* part);

// Reads entry n of "I2CCustomDevice": name, memory size, page size, address type (0 when
// absent), device address (first value of the list, "00h" when absent), bit width 8. An
// entry that does not exist leaves an empty name and false.
bool ParseCustomI2cEntry(const platform::ProfileFile& settings, int entry, MemoryDevice* part);

// ---- The custom-part dialogs' side: the entries as the dialogs keep them, and the rewrite
// of a whole section.

// One kept custom SPI part of the SPI custom dialog.
struct CustomSpiEntry {
  std::string entryName;
  int32_t memorySize = 0;
  int32_t pageSize = 0;
  int32_t addressType = 0;
  uint8_t instructions[6] = {};  // READ, WRITE, WRDI, WREN, RDSR, WRSR
  uint8_t eraseOpcodes[4] = {};  // SER, BER1, BER2, CER
  int32_t eraseSizesKb[3] = {};  // SER, BER1, BER2
  bool hasDualQuad = false;
  bool hasQuadMode = false;
  bool isFlash = false;
  uint8_t dualQuadOpcodes[4] = {};  // DOR, DPP, QOR, QPP
  uint8_t dummyCounts[4] = {};
  uint8_t quadEnable[3] = {};   // QuadMethod, operand 1, operand 2
  uint8_t quadDisable[3] = {};
  // The "Voltage" key (supply range "1.7-1.95") as written, kept through a rewrite of the
  // section; empty when the entry has none.
  std::string voltage;
  // The "WriteMethod" key ("AAI, EWSR, PowerUpBP", see ParseWriteMethod) as written, kept
  // the same way.
  std::string writeMethod;
};

// One kept custom I2C part of the I2C custom dialog.
struct CustomI2cEntry {
  std::string entryName;
  int32_t memorySize = 0;
  int32_t pageSize = 0;
  uint8_t deviceAddress = 0;
  int32_t addressType = 0;
  std::string voltage;  // as in CustomSpiEntry
};

// Entries 1, 2, … of the section, up to the first without a name, read as the dialogs read
// them when they open.
std::vector<CustomSpiEntry> LoadCustomSpiEntries(const platform::ProfileFile& settings);
std::vector<CustomI2cEntry> LoadCustomI2cEntries(const platform::ProfileFile& settings);

// Replaces the whole section with the entries, numbered 1, 2, … in their order, in the
// formats the dialogs write. SPI entries from the first with four address bytes on go to
// "SPICustomDevice_Ext", with the same numbers.
void StoreCustomSpiSection(const std::vector<CustomSpiEntry>& entries,
                           platform::ProfileFile* settings);
void StoreCustomI2cSection(const std::vector<CustomI2cEntry>& entries,
                           platform::ProfileFile* settings);

// Why a custom name cannot be kept in the settings file, as a message for the user; empty
// when it can. The name is a value of its own line: a control character (a line break
// above all) would end it and make the rest a key or a section of its own, and a name
// longer than a value may be would be cut and no longer found.
std::string CustomNameProblem(std::string_view name);

}  // namespace chipwright
