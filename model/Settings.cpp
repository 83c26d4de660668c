// SPDX-License-Identifier: MIT
#include "model/Settings.h"

#include <algorithm>

#include <cerrno>
#include <cstring>

#include "platform/Language.h"
#include "platform/ProfileFile.h"

namespace chipwright {

namespace {

constexpr const char* kApplication = "Application";
constexpr const char* kDevice = "Device";
constexpr const char* kAdapter = "KOR_TARVIK";

// The legacy adapter's limits.
constexpr int kLegacyMaxI2cFreq = 1000;
constexpr int kLegacyMaxSpiFreq = 12000;
constexpr int kLegacyPowerLevelLimit = 6;

constexpr int kPowerLevel3V3 = 2;

bool IsKnownPowerLevel(int level) { return level == 2 || level == 4 || level == 16 || level == 32; }

// A mode number of the settings, 0-2; any other reads as 0.
template <typename Mode>
Mode ModeOfSetting(int value) {
  return static_cast<Mode>(value >= 0 && value <= 2 ? value : 0);
}

}  // namespace

Instrument InstrumentOfSetting(int value) {
  // The model picks both the control class and the legacy limits; one value must mean one
  // adapter for both.
  return value == static_cast<int>(Instrument::kTarvik2) ? Instrument::kTarvik2 : Instrument::kTarvik;
}

int SettingOfInstrument(Instrument instrument) { return static_cast<int>(instrument); }

InterfaceKind InterfaceOfSetting(int value) {
  if (value == static_cast<int>(InterfaceKind::kSpi)) return InterfaceKind::kSpi;
  if (value == static_cast<int>(InterfaceKind::kI2c)) return InterfaceKind::kI2c;
  return InterfaceKind::kNone;
}

int SettingOfInterface(InterfaceKind interface) { return static_cast<int>(interface); }

void ApplySettings(const platform::ProfileFile& file, ProgramState& state, UserInterface& ui) {
  std::optional<std::string_view> lastPosX = file.FindView(kApplication, "LastPosX");
  if (lastPosX && !lastPosX->empty()) {
    int x = file.GetInt(kApplication, "LastPosX", 0);
    int y = file.GetInt(kApplication, "LastPosY", 0);
    ui.MoveWindow(x, y);
  }
  state.m_tarvikPowerCtrl = file.GetInt(kApplication, "TarvikPowerCtrl", 0);

  state.m_interface =
      InterfaceOfSetting(file.GetInt(kDevice, "Interface", SettingOfInterface(kInterfaceNone)));
  state.m_manufacturerIndex = file.GetInt(kDevice, "Manufacturer", 0);
  state.m_partIndex = file.GetInt(kDevice, "PartNumber", 0);

  AdapterSettings& settings = state.m_adapterSettings;
  state.m_instrument = InstrumentOfSetting(file.GetInt(kAdapter, "Instrument", SettingOfInstrument(kInstrumentTarvik)));
  settings.SPI_Freq = file.GetInt(kAdapter, "SPI_Freq", 100);
  settings.SPI_Interval = file.GetInt(kAdapter, "SPI_Interval", 0);
  settings.SPI_Mode = ModeOfSetting<SpiMode>(file.GetInt(kAdapter, "SPI_Mode", 0));
  settings.I2C_Freq = file.GetInt(kAdapter, "I2C_Freq", 100);
  settings.I2C_Interval = file.GetInt(kAdapter, "I2C_Interval", 0);
  settings.I2C_Mode = ModeOfSetting<I2cMode>(file.GetInt(kAdapter, "I2C_Mode", 0));
  settings.PowerCtrl = file.GetInt(kAdapter, "PowerCtrl", 1);
  settings.PowerLevel = file.GetInt(kAdapter, "PowerLevel", kPowerLevel3V3);
  state.m_autoErase = file.GetInt(kAdapter, "AutoErase", 0);
  state.m_verifyAfterWrite = file.GetInt(kAdapter, "VerifyAfterWrite", 0) != 0;
  settings.RunAgainLimit = std::clamp(file.GetInt(kAdapter, "RunAgainLimit", 3), 0, 100);

  // The model picks both the control class and the legacy limits; one value must mean one
  // adapter for both.
  if (settings.PowerCtrl != 0 && settings.PowerCtrl != 1) settings.PowerCtrl = 0;
  if (!IsKnownPowerLevel(settings.PowerLevel)) settings.PowerLevel = kPowerLevel3V3;

  if (state.m_instrument != kInstrumentTarvik2) {
    if (settings.I2C_Freq > kLegacyMaxI2cFreq) settings.I2C_Freq = kLegacyMaxI2cFreq;
    settings.I2C_Mode = kI2cStandardFast;
    if (settings.SPI_Freq > kLegacyMaxSpiFreq) settings.SPI_Freq = kLegacyMaxSpiFreq;
    settings.SPI_Mode = kSpiSingle;
    if (settings.PowerLevel >= kLegacyPowerLevelLimit) settings.PowerLevel = kPowerLevel3V3;
  }
}

ClockRangeKhz AdapterClockRange(Instrument instrument, InterfaceKind interface) {
  const bool tarvik2 = instrument == kInstrumentTarvik2;
  if (interface == kInterfaceSpi) return {1, tarvik2 ? 50000 : kLegacyMaxSpiFreq};
  return {tarvik2 ? 1 : 47, tarvik2 ? 5000 : kLegacyMaxI2cFreq};
}

void LoadSettings(ProgramState& state, UserInterface& ui) {
  platform::ProfileFile file;
  file.Load(state.m_settingsPath);
  ApplySettings(file, state, ui);
}

void StoreSettings(const ProgramState& state, const UserInterface& ui,
                   platform::ProfileFile* file) {
  int x = 0, y = 0;
  if (ui.GetWindowPosition(&x, &y)) {
    file->SetInt(kApplication, "LastPosX", x);
    file->SetInt(kApplication, "LastPosY", y);
  }
  file->SetInt(kDevice, "Interface", SettingOfInterface(state.m_interface));
  file->SetInt(kDevice, "Manufacturer", state.m_manufacturerIndex);
  file->SetInt(kDevice, "PartNumber", state.m_partIndex);
  const AdapterSettings& settings = state.m_adapterSettings;
  file->SetInt(kAdapter, "Instrument", SettingOfInstrument(state.m_instrument));
  file->SetInt(kAdapter, "SPI_Freq", settings.SPI_Freq);
  file->SetInt(kAdapter, "SPI_Interval", settings.SPI_Interval);
  file->SetInt(kAdapter, "SPI_Mode", static_cast<int>(settings.SPI_Mode));
  file->SetInt(kAdapter, "I2C_Freq", settings.I2C_Freq);
  file->SetInt(kAdapter, "I2C_Interval", settings.I2C_Interval);
  file->SetInt(kAdapter, "I2C_Mode", static_cast<int>(settings.I2C_Mode));
  file->SetInt(kAdapter, "PowerCtrl", settings.PowerCtrl);
  file->SetInt(kAdapter, "PowerLevel", settings.PowerLevel);
  file->SetInt(kAdapter, "AutoErase", state.m_autoErase);
  // A file that never had the key keeps its lines as they were until the setting is used.
  if (state.m_verifyAfterWrite || file->FindView(kAdapter, "VerifyAfterWrite"))
    file->SetInt(kAdapter, "VerifyAfterWrite", state.m_verifyAfterWrite ? 1 : 0);
}

bool SaveSettings(const ProgramState& state, const UserInterface& ui, std::string* error) {
  if (state.m_settingsPath.empty()) {
    if (error) *error = platform::Tr("no settings file");
    return false;
  }
  return UpdateSettingsFile(
      state.m_settingsPath,
      [&](platform::ProfileFile& file) { StoreSettings(state, ui, &file); }, error);
}

bool UpdateSettingsFile(const std::string& path,
                        const std::function<void(platform::ProfileFile&)>& edit,
                        std::string* error) {
  platform::ProfileFile file;
  int readError = 0;
  if (!file.Load(path, &readError) && readError != ENOENT) {
    if (error)
      *error = platform::Tr("%1: %2 (the file is left as it is)", {path, std::strerror(readError)});
    return false;
  }
  edit(file);
  return file.Save(path, error);
}

}  // namespace chipwright
