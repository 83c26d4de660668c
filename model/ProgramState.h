// SPDX-License-Identifier: MIT
// The main window's program state without the window: the selected memory part and its sets,
// the custom parts, the adapter configuration, the file paths and the version strings, with
// the start-up steps that fill them and the release that saves them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Language.h"
#include "model/DeviceDatabase.h"
#include "model/Records.h"
#include "model/UserInterface.h"
#include "tarvik2lib/include/KORTARVIK2.h"
#include "tarviklib/include/tarvikapi.h"

namespace platform {
struct FileVersion;
}

namespace chipwright {

// File names of the program's data files (where they lie: model/ProgramFiles.h).
inline constexpr const char* kDeviceDatabaseFileName = "EEPROMData.ini";
inline constexpr const char* kSettingsFileName = "Chipwright.ini";
inline constexpr const char* kSectorFileName = "EEPROMSector.xml";

// The second-generation adapter library and its exported version record.
inline constexpr const char* kAdapterLibraryName = TARVIK2_LIBRARY_NAME;
inline constexpr const char* kAdapterLibraryVersionSymbol = TARVIK2_VERSION_RECORD_SYMBOL;
// The legacy adapter's library and its version record.
inline constexpr const char* kLegacyAdapterLibraryName = TARVIK_LIBRARY_NAME;
inline constexpr const char* kLegacyAdapterLibraryVersionSymbol = TARVIK_VERSION_RECORD_SYMBOL;

// The program's own description in its version record.
inline constexpr const char* kProgramFileDescription = "EEPROMライタープログラム";

struct ProgramState {
  std::string m_fileVersion;
  std::string m_legalText;
  std::string m_fileDescription;

  std::string m_deviceDbPath;
  std::string m_settingsPath;
  std::string m_sectorFilePath;

  InterfaceKind m_interface = kInterfaceNone;
  int m_manufacturerIndex = 0;  // 0-based; -1 = custom part
  std::string m_manufacturerName;
  int m_partIndex = 0;  // 0-based database index, or the 1-based custom entry number
  Instrument m_instrument = kInstrumentTarvik;

  MemoryDevice m_currentSpiDevice;
  MemoryDevice m_customSpiDevice;
  SpiInstructionSet m_currentSpiInstructions;
  SpiEraseSet m_currentEraseSet;
  SpiDualQuadSet m_currentDualQuadSet;
  SpiQuadModeSet m_currentQuadModeSet;
  SpiInstructionSet m_customSpiInstructions;
  SpiEraseSet m_customEraseSet;
  SpiDualQuadSet m_customDualQuadSet;
  SpiQuadModeSet m_customQuadModeSet;

  MemoryDevice m_currentI2cDevice;
  MemoryDevice m_customI2cDevice;

  int m_tarvikPowerCtrl = 0;
  AdapterSettings m_adapterSettings;
  int m_selectedUnit = 0;
  int m_autoErase = 0;
  // The window verifies what every write has written ("VerifyAfterWrite" of [KOR_TARVIK]).
  bool m_verifyAfterWrite = false;

  DeviceDatabase m_deviceDatabase;
};

// Window caption before the version: "EEPROMライタープログラム  Ver." (two blanks).
inline constexpr const char* kWindowCaptionPrefix = N_("EEPROMライタープログラム  Ver.");

// Messages of the start-up.
inline constexpr const char* kNoProgramPathMessage = N_("プログラムの起動パスが取得できません。");
inline constexpr const char* kSelectionResetMessage =
    N_("実行環境が異なっています。\n\n前回の保存データはリセットされます。");
inline constexpr const char* kLibraryNotFoundMessage = N_("DLLが見つかりませんでした。");

// The full path of the running program (from /proc/self/exe); empty when it cannot be had.
std::string CurrentExecutablePath();

// The version gate on the adapter library: accepted when a.b.c.d is above 1.1.4.8.
bool AdapterLibraryVersionAccepted(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
// The message for a refused library: "DLLが見つかりませんでした。" when no version could be
// read (version null), else the too-old message with the version; empty when accepted.
std::string AdapterLibraryVersionMessage(const platform::FileVersion* version);
// Reads the library's version record (by name, with the normal library search) and shows
// the message when the library is missing or too old; true when the program may start.
bool CheckAdapterLibraryVersion(UserInterface& ui, const char* libraryName = kAdapterLibraryName);

// Start-up: version strings and window caption, the paths of the program's files for the
// executable's folder (up to and including the last '/'; model/ProgramFiles.h, with the
// first-start copy of the user's files), no part selected, the device database, the settings
// (which move the window) and the restore of the last part. False, after the message
// "プログラムの起動パスが取得できません。", when the path is empty or has no '/'; then
// nothing is loaded and nothing must be saved.
bool LoadProgramState(ProgramState& state, const std::string& executablePath, UserInterface& ui);

// Restores the part the settings name (m_interface, m_manufacturerIndex, m_partIndex):
// - no part (m_interface kInterfaceNone, or anything but SPI and I2C): nothing selected;
// - a custom part (m_manufacturerIndex < 0): its entry is read from the settings file; an
//   entry without a name selects nothing, silently; an entry whose memory or page size is
//   not positive selects nothing and says why;
// - a database part: out of range gives the reset message, a part the database refused
//   gives its reason followed by the reset notice; both select nothing and reset the
//   indices to 0.
void RestoreSelectedPart(ProgramState& state, UserInterface& ui);

// Copies database part (manufacturer, part) of the interface with its sets into the current
// part and sets the selection members; sets numbered 0 or below keep their contents. False,
// with the reason for the user in *reason, for an index out of range or a refused part;
// then nothing changes.
bool SelectDatabasePart(ProgramState& state, InterfaceKind interface, int manufacturer, int part,
                        std::string* reason = nullptr);

// The custom parts of the settings file at m_settingsPath (see model/CustomParts.h).
int FindCustomEntry(const ProgramState& state, InterfaceKind interface, std::string_view name);
// Fill m_customSpiDevice with m_customSpiInstructions and the other custom sets, or
// m_customI2cDevice; false (and an empty name) when the entry does not exist.
bool ReadCustomSpiEntry(ProgramState& state, int entry);
bool ReadCustomI2cEntry(ProgramState& state, int entry);

// After the custom-part dialog of the interface ended with OK (it filled m_customSpiDevice
// and its sets, or m_customI2cDevice): the custom part becomes the current part, remembered
// by its entry number in the settings file (-1 when it was not kept there); the custom sets
// are copied only where the part has a set number above 0.
void SelectCustomPart(ProgramState& state, InterfaceKind interface);
// After a custom-part dialog was cancelled (it may have deleted entries): a selected custom
// part whose own name is no longer kept is deselected. True when it was, so that the caller
// clears the part panel.
bool ConfirmCustomSelection(ProgramState& state);

// Frees the device database and saves the settings. False with the reason in *error when
// the settings could not be saved (the previous file then stays whole).
bool ReleaseProgramState(ProgramState& state, const UserInterface& ui,
                         std::string* error = nullptr);

}  // namespace chipwright
