// SPDX-License-Identifier: MIT
// The plain records shared by the device database, the settings, the control layer and the
// dialogs: one memory part, the SPI parameter sets a part refers to by number, and the
// adapter settings.
#pragma once

#include <cstdint>
#include <string>

namespace chipwright {

// The bus of the chosen part, or none. Its number is that of the settings' Interface value,
// which InterfaceOfSetting and SettingOfInterface (model/Settings.h) convert.
enum class InterfaceKind : int { kNone = -1, kSpi = 0, kI2c = 1 };
inline constexpr InterfaceKind kInterfaceNone = InterfaceKind::kNone;
inline constexpr InterfaceKind kInterfaceSpi = InterfaceKind::kSpi;
inline constexpr InterfaceKind kInterfaceI2c = InterfaceKind::kI2c;
// The kind of an SPI part. Its number is that of the device database's DeviceType and of a
// custom part's Type, which DeviceTypeOfValue (model/DeviceDatabase.h) converts.
enum class DeviceType : int { kEeprom = 0, kFlash = 1 };
inline constexpr DeviceType kDeviceEeprom = DeviceType::kEeprom;
inline constexpr DeviceType kDeviceFlash = DeviceType::kFlash;
// The bus modes. Their numbers are those of the settings' SPI_Mode and I2C_Mode and of the
// adapter settings dialog's lists; the wire carries the I2C mode in the same numbers.
enum class SpiMode : int { kSingle = 0, kDual = 1, kQuad = 2 };
inline constexpr SpiMode kSpiSingle = SpiMode::kSingle;
inline constexpr SpiMode kSpiDual = SpiMode::kDual;
inline constexpr SpiMode kSpiQuad = SpiMode::kQuad;
// SPI address types run from 1 to this; 5-7 are the Flash parts above 16 MiB (their meaning
// is the control layer's, control/AddressRules.h).
inline constexpr int kLastSpiAddressType = 7;
enum class I2cMode : int { kStandardFast = 0, kHighSpeed = 1, kUltraFast = 2 };
inline constexpr I2cMode kI2cStandardFast = I2cMode::kStandardFast;
inline constexpr I2cMode kI2cHighSpeed = I2cMode::kHighSpeed;
inline constexpr I2cMode kI2cUltraFast = I2cMode::kUltraFast;
// The adapter model. Its number is that of the settings' "Instrument" value, which
// InstrumentOfSetting and SettingOfInstrument (model/Settings.h) convert.
enum class Instrument : int { kTarvik = 0, kTarvik2 = 1 };
inline constexpr Instrument kInstrumentTarvik = Instrument::kTarvik;
inline constexpr Instrument kInstrumentTarvik2 = Instrument::kTarvik2;

// One memory part. SPI parts use name … quadModeIndex; I2C parts use name, deviceAddress,
// bitWidth, memorySize, addressType and pageSize. Set numbers are 1-based; -1 or 0 = none.
struct MemoryDevice {
  std::string name;
  DeviceType deviceType = kDeviceEeprom;  // SPI only
  int32_t instSetIndex = 0;            // SPI only
  int32_t bitWidth = 8;
  int32_t memorySize = 0;  // words; bytes for 8-bit parts
  int32_t addressType = 0;
  int32_t pageSize = 0;
  int32_t eraseSetIndex = 0;     // SPI only
  int32_t dualQuadSetIndex = 0;  // SPI only
  int32_t quadModeIndex = 0;     // SPI only
  int32_t deviceAddress = 0;     // I2C only: 8-bit device select byte, R/W bit 0
  // SPI Flash only: the end of a program or erase is read from the flag status register
  // (70h), which also reports a failed one. Not a field of the database or settings files:
  // the device database sets it for the parts that need it (UsesFlagStatusRegister).
  bool flagStatusRegister = false;
  // SPI Flash only, set by the device database from the part tables (ApplyWriteMethod), not
  // fields of its files: the part is programmed by AAI words (ADh with the address and two
  // bytes, then ADh with two bytes per word, ended by WRDI) instead of one byte per 02h; its
  // status register write must follow EWSR (50h) instead of WREN; it sets its block
  // protection bits at every power-up, so what the host wrote to its status register lasts
  // only until the supply goes off.
  bool aaiWordProgram = false;
  bool ewsrBeforeWrsr = false;
  bool protectedAtPowerUp = false;
  // Every block is write-locked by the block protection register (read with 72h) at each
  // power-up, whatever the status register holds; WREN and ULBPR (98h) unlock them all.
  bool blocksLockedAtPowerUp = false;
};

struct SpiInstructionSet {
  uint8_t read = 0, write = 0, wrdi = 0, wren = 0, rdsr = 0, wrsr = 0;
  int32_t chipErase = -1;  // 0 … 255, or -1 when the set names none
};

struct SpiEraseSet {
  // Sizes in KB and opcodes; -1 where the database gives 0 (not available).
  int32_t serSizeKb = -1, ber1SizeKb = -1, ber2SizeKb = -1;
  int32_t serOpcode = -1, ber1Opcode = -1, ber2Opcode = -1, cerOpcode = -1;
  // Filled by the sector-erase flow before a sector erase runs.
  int32_t selectedOpcode = 0;
  int32_t selectedUnitBytes = 0;
};

struct SpiDualQuadSet {
  uint8_t dor = 0, dpp = 0, qor = 0, qpp = 0;
  uint8_t dorDummy = 0, dppDummy = 0, qorDummy = 0, qppDummy = 0;
};

enum QuadMethod : uint8_t { kQuadNone = 0, kQuadWrsr1 = 1, kQuadWrsr2 = 2, kQuadCommand = 3 };

// Bytes 0–10: the quad-enable method, bytes 11–21: the quad-disable method. In each half
// byte 0 is the QuadMethod and bytes 1 and 2 its data; the other eight bytes carry nothing.
struct SpiQuadModeSet {
  static constexpr int kHalfSize = 11;
  static constexpr int kEnableOffset = 0;
  static constexpr int kDisableOffset = 11;
  uint8_t bytes[22] = {};

  uint8_t Method(bool enable) const { return bytes[enable ? kEnableOffset : kDisableOffset]; }
  uint8_t Data1(bool enable) const { return bytes[(enable ? kEnableOffset : kDisableOffset) + 1]; }
  uint8_t Data2(bool enable) const { return bytes[(enable ? kEnableOffset : kDisableOffset) + 2]; }
};

struct AdapterSettings {
  int32_t SPI_Freq = 100;     // kHz
  int32_t SPI_Interval = 0;   // µs
  SpiMode SPI_Mode = kSpiSingle;
  int32_t I2C_Freq = 100;     // kHz
  int32_t I2C_Interval = 0;   // µs
  I2cMode I2C_Mode = kI2cStandardFast;
  int32_t PowerCtrl = 1;      // 1 = the adapter supplies the memory
  int32_t PowerLevel = 2;     // 2 = 3.3 V, 4 = 5.0 V, 16 = 1.8 V, 32 = 2.5 V
  // How often a program the adapter asks to run again is run again before the operation
  // fails with a link error (a broken adapter could otherwise ask for ever).
  int32_t RunAgainLimit = 3;
};

}  // namespace chipwright
