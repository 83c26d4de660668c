// SPDX-License-Identifier: MIT
// The device database "EEPROMData.ini": the memory parts the programmer knows, grouped by
// interface and manufacturer, and the SPI parameter sets the parts refer to by number.
// Loaded once at start and constant afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/Records.h"

namespace platform {
class ProfileFile;
}

namespace chipwright {

// Text-to-number rules of the data files.
//
// ParseNumber: trimmed, lower-cased; "0x" prefix or "h" suffix = hexadecimal, else decimal;
// usual string-to-integer rules (optional sign, digits up to the first that does not fit,
// no digits gives 0; beyond the 32-bit range the value saturates at INT32_MAX or INT32_MIN).
// "1Fh", "0x1f" and "31" all give 31.
int32_t ParseNumber(std::string_view text);
// Reads count comma-separated values; each element gets a "0" put in front before
// ParseNumber, so "A0h" is 0xA0 and "0x20" reads as 0. Stores the low eight bits of each.
// True when all count values were found; bytes stored so far stay on failure.
bool ParseByteList(std::string_view text, int count, uint8_t* bytes);
// The seven-value variant of the SPI custom-part dialog: exactly seven elements by the same
// rules, the low eight bits of each stored into a 16-bit field.
bool ParseByteList7(std::string_view text, uint16_t values[7]);
// An instruction set from its list: READ, WRITE, WRDI, WREN, RDSR, WRSR and, withChipErase
// (the database's sets), the chip-erase opcode, taken only when all seven values are there;
// without it (a custom SPI part's six values) the chip erase is -1.
SpiInstructionSet DecodeInstructionSet(std::string_view value, bool withChipErase = true);
// A dual/quad set from its eight-value list: opcodes DOR, DPP, QOR, QPP, then their dummy
// counts (the same list in the database and in the custom SPI part).
SpiDualQuadSet ParseDualQuadList(std::string_view text);
// Number of consecutive keys keyPattern % 1, % 2, … with a non-empty value.
int CountKeys(const platform::ProfileFile& file, std::string_view section,
              const char* keyPattern);
// A key name from a pattern with one number: "%d", "%02d", "%03d" (any width, optional
// zero fill); "%%" gives "%"; any other '%' stands for itself. Used for every numbered key
// of the data files, so that no pattern ever reaches a printf-style formatter.
std::string FormatKeyName(std::string_view pattern, int number);

// The DeviceType values of the device database (and a custom part's Type): 0 EEPROM, 1 FLASH.
bool IsDeviceTypeValue(int32_t value);
// The kind a value stands for; any value other than 1 reads as EEPROM (the loader refuses the
// parts of a manufacturer whose value is neither).
DeviceType DeviceTypeOfValue(int32_t value);
int32_t ValueOfDeviceType(DeviceType type);

struct Manufacturer {
  std::string name;
  int32_t deviceType = 0;  // SPI manufacturers only: the DeviceType value as read
  std::vector<MemoryDevice> parts;
};

// A part line the loader refused, with a reason that can be shown to the user.
struct RejectedPart {
  InterfaceKind interface = kInterfaceSpi;
  int manufacturer = 0;  // 0-based
  int line = 0;          // 1-based MMM of "DeviceNN_MMM"
  std::string key;       // the key name, "Device01_003"
  std::string reason;    // the whole text for the user: file, section, key, name and cause
};

class DeviceDatabase {
 public:
  // Builds the database from the file; a missing or unreadable file gives an empty database
  // (all counts 0, version 0).
  bool Load(const std::string& path);
  void LoadFrom(const platform::ProfileFile& file);
  void Clear();

  int Version() const { return m_version; }

  // Indices are 0-based; interface is kInterfaceSpi or kInterfaceI2c.
  int ManufacturerCount(InterfaceKind interface) const;
  // Empty text for an index out of range.
  const std::string& ManufacturerName(InterfaceKind interface, int manufacturer) const;
  // The DeviceType the file gives an SPI manufacturer (as read, even when it is neither 0
  // nor 1); 0 for I2C manufacturers and indices out of range.
  int32_t ManufacturerDeviceType(InterfaceKind interface, int manufacturer) const;
  // Number of part lines of the manufacturer, refused ones included.
  int PartCount(InterfaceKind interface, int manufacturer) const;
  // The part, or null for an index out of range and for a refused part, so that a refused
  // part can never be selected by mistake.
  const MemoryDevice* Part(InterfaceKind interface, int manufacturer, int part) const;
  // The part's name for lists, refused parts included; empty text out of range.
  const std::string& PartName(InterfaceKind interface, int manufacturer, int part) const;

  // Set tables by 1-based number; null when the number is not in the table.
  int InstructionSetCount() const { return static_cast<int>(m_instructionSets.size()); }
  int EraseSetCount() const { return static_cast<int>(m_eraseSets.size()); }
  int DualQuadSetCount() const { return static_cast<int>(m_dualQuadSets.size()); }
  int QuadModeSetCount() const { return static_cast<int>(m_quadModeSets.size()); }
  const SpiInstructionSet* InstructionSet(int number) const;
  const SpiEraseSet* EraseSet(int number) const;
  const SpiDualQuadSet* DualQuadSet(int number) const;
  const SpiQuadModeSet* QuadModeSet(int number) const;
  // False below version 200: there is no erase set table at all.
  bool HasEraseSets() const { return m_version >= 200; }

  // Parts that cannot be used: a set number points outside its table (the instruction set
  // number must be 1 … count; a positive erase, dual/quad or quad-mode number must be in its
  // table, and there is no erase table below version 200), the manufacturer's DeviceType is
  // neither 0 nor 1, the memory or page size is not positive, the name is empty, or an I2C
  // line has fewer than six fields. A refused part keeps its place in its manufacturer's
  // list, so that the part numbers saved in the settings keep naming the same parts;
  // selecting it gives the reason instead of the part.
  const std::vector<RejectedPart>& Rejected() const { return m_rejected; }
  // The reason a part is refused (a text for the user), or null when it can be used or the
  // index is out of range.
  const std::string* RejectionReason(InterfaceKind interface, int manufacturer, int part) const;

 private:
  int m_version = 0;
  std::vector<Manufacturer> m_spi;
  std::vector<Manufacturer> m_i2c;
  std::vector<SpiInstructionSet> m_instructionSets;
  std::vector<SpiEraseSet> m_eraseSets;
  std::vector<SpiDualQuadSet> m_dualQuadSets;
  std::vector<SpiQuadModeSet> m_quadModeSets;
  std::vector<RejectedPart> m_rejected;
  // Per manufacturer and part: index into m_rejected, or -1.
  std::vector<std::vector<int32_t>> m_spiRejectedIndex;
  std::vector<std::vector<int32_t>> m_i2cRejectedIndex;

  const std::vector<Manufacturer>* List(InterfaceKind interface) const;
  const int32_t* RejectedIndex(InterfaceKind interface, int manufacturer, int part) const;

  // The part lists of one interface, after the sets they refer to have been read. An SPI
  // maker's list runs on from [SPI_Device] into [SPI_Device_Ext] at the first number the
  // former lacks.
  void LoadPartLists(const platform::ProfileFile& file, InterfaceKind interface,
                     std::vector<std::string> names, const std::vector<int32_t>& deviceTypes);
  // Records a refused part; gives its index in m_rejected.
  int32_t AddRejected(InterfaceKind interface, int manufacturer, int line, std::string_view section,
                      std::string_view key, const std::string& name, const std::string& problem);
};

// Micron's SPI Flash above 16 MiB (address types 5-7): several of them are stacks of two or
// four dice, on which the status register's WIP bit is no reliable sign that a program or
// erase in the addressed die has ended; all of them have the flag status register (70h) that
// is. Decided from the maker's name and the address type, so that the database and settings
// files need no new field.
bool UsesFlagStatusRegister(std::string_view manufacturer, const MemoryDevice& part);

// The SPI Flash parts without a page program (data/chips/spi_nor.csv): whether the part
// takes AAI word programming (ADh), whether its status register write must follow EWSR
// (50h), whether it sets its block protection bits at every power-up, and whether its blocks
// are locked by the block protection register at every power-up. Set by part name, exactly as the part tables spell it; other parts get neither.
// The database and settings files need no new field for it.
void ApplyWriteMethod(MemoryDevice* part);

// The same properties as a custom part states them: the words of its "WriteMethod" key,
// separated by commas, any of them absent (then it is programmed and its status written as
// any other part). Unknown words make the text invalid (nullopt).
struct WriteMethod {
  bool aaiWordProgram = false;
  bool ewsrBeforeWrsr = false;
  bool protectedAtPowerUp = false;
  bool blocksLockedAtPowerUp = false;
};
inline constexpr const char* kWriteMethodAai = "AAI";
inline constexpr const char* kWriteMethodEwsr = "EWSR";
inline constexpr const char* kWriteMethodPowerUpBp = "PowerUpBP";
inline constexpr const char* kWriteMethodPowerUpLock = "PowerUpLock";
std::optional<WriteMethod> ParseWriteMethod(std::string_view text);
// The words of the method in the order above, separated by ", "; empty for none of them.
std::string FormatWriteMethod(const WriteMethod& method);
bool operator==(const WriteMethod& a, const WriteMethod& b);
inline bool operator!=(const WriteMethod& a, const WriteMethod& b) { return !(a == b); }
// Sets the part's flags from the method, as far as the part can take it (Flash; AAI only
// with a page size of 1 and 8-bit words).
void SetWriteMethod(MemoryDevice* part, const WriteMethod& method);

// The bytes of the block protection register (read with 72h) of a part whose blocks are
// locked at power-up: a write-lock bit per 64 KiB block, the two 32 KiB blocks beside the
// ends included, and a read-lock and a write-lock bit for each of the eight 8 KiB blocks at
// the ends (48 bits for 2 MiB, 144 for 8 MiB). 0 for every other part.
inline constexpr uint32_t kMaxBlockProtectionBytes = 64;
uint32_t BlockProtectionRegisterBytes(const MemoryDevice& part);

// Loads the database from the file at path into *database (see DeviceDatabase::Load).
bool LoadDeviceDatabase(const std::string& path, DeviceDatabase* database);

// Fixed name tables; empty text for an index outside the table.
const char* InterfaceName(InterfaceKind interface);  // "SPI", "I2C"
const char* InstrumentName(Instrument instrument);    // "KOR-TARVIK", "KOR-TARVIK2"
const char* I2cModeName(int index);       // "Standard/Fast-mode", "Hs-mode", "Ultra Fast-mode"
const char* SpiModeName(int index);       // "SINGLE", "DUAL", "QUAD"
inline const char* I2cModeName(I2cMode mode) { return I2cModeName(static_cast<int>(mode)); }
inline const char* SpiModeName(SpiMode mode) { return SpiModeName(static_cast<int>(mode)); }
const char* DeviceTypeName(int index);    // "EEPROM", "FLASH"; "" for a value of neither
inline const char* DeviceTypeName(DeviceType type) { return DeviceTypeName(ValueOfDeviceType(type)); }
// How an SPI Flash of address type 5, 6 or 7 reaches the addresses above 16 MiB, for the
// information panel; empty text for the other types.
const char* SpiFourByteAddressingText(int addressType);

struct MemorySizeEntry {
  const char* text;
  int32_t bytes;
};
// "128 bit = 16 byte" … "2097152K bit = 262144K byte" (256 MiB), ended by {"", -1}.
extern const MemorySizeEntry kMemorySizeTable[];

}  // namespace chipwright
