// SPDX-License-Identifier: MIT
// The settings file "Chipwright.ini": window position, selected part and adapter settings.
// Other sections (the custom parts) and keys (TarvikPowerCtrl) belong to others and survive
// every save.
#pragma once

#include <functional>
#include <string>

#include "model/ProgramState.h"

namespace platform {
class ProfileFile;
}

namespace chipwright {

// The adapter model as the settings' "Instrument" value stores it: 0 KOR-TARVIK, 1 KOR-TARVIK2;
// any other value reads as KOR-TARVIK.
Instrument InstrumentOfSetting(int value);
int SettingOfInstrument(Instrument instrument);

// The bus of the selected part as the settings' "Interface" value stores it: 0 SPI, 1 I2C,
// -1 no part; any other value reads as no part.
InterfaceKind InterfaceOfSetting(int value);
int SettingOfInterface(InterfaceKind interface);

// Reads m_settingsPath into the state and moves the window to the saved position (only when
// LastPosX has a value). A missing or unreadable file gives the defaults.
//
// Values outside their documented sets are limited when read: Interface other than 0 or 1
// gives no part (-1), Instrument other than 0 or 1 gives 0 (legacy adapter), SPI_Mode or
// I2C_Mode outside 0-2 gives 0, PowerCtrl other than 0 or 1 gives 0 (off, as such values are
// shown), PowerLevel other than 2, 4, 16 or 32 gives 2 (3.3 V). Then, for the legacy
// adapter: I2C_Freq above 1000 gives 1000, I2C_Mode 0, SPI_Freq above 12000 gives 12000,
// SPI_Mode 0, PowerLevel 6 or more gives 2.
void LoadSettings(ProgramState& state, UserInterface& ui);
void ApplySettings(const platform::ProfileFile& file, ProgramState& state, UserInterface& ui);

// The bus clock range in kHz that an adapter model (kInstrument…) offers for an interface
// (kInterface…), ends included: the ranges of the adapter settings.
struct ClockRangeKhz {
  int low = 1;
  int high = 1;
};
ClockRangeKhz AdapterClockRange(Instrument instrument, InterfaceKind interface);

// Writes the members back to m_settingsPath ("%d" values; LastPosX/LastPosY only when the
// user interface has a window), keeping every other line of the file, and replaces the file
// atomically. A file that exists but cannot be read is not overwritten, so that the custom
// parts in it are not lost. False with the reason in *error on failure; the previous file
// then stays whole.
bool SaveSettings(const ProgramState& state, const UserInterface& ui, std::string* error = nullptr);

// The one way the settings file is changed: read afresh (the window and its dialogs write
// the same file), edited, replaced atomically. A file that exists but cannot be read is not
// overwritten. False with the reason in *error; the previous file then stays whole.
bool UpdateSettingsFile(const std::string& path,
                        const std::function<void(platform::ProfileFile&)>& edit,
                        std::string* error = nullptr);
void StoreSettings(const ProgramState& state, const UserInterface& ui, platform::ProfileFile* file);

}  // namespace chipwright
