// SPDX-License-Identifier: MIT
#include "platform/Language.h"
#include "model/ProgramState.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <tuple>

#include "model/CustomParts.h"
#include "model/ProgramFiles.h"
#include "model/Settings.h"
#include "platform/ProfileFile.h"
#include "platform/VersionRecord.h"

namespace chipwright {

namespace {

constexpr const char* kLibraryTooOldFormat =
    N_("使用しているDLLのバージョンが古くなっています。\n1.1.4.9以上のバージョンを使用してください。"
    "\n現在のバージョン : %i.%i.%i.%i");

// Added to a database part's refusal when the saved selection is dropped because of it.
constexpr const char* kResetNotice = N_("\n\n前回の保存データはリセットされます。");

platform::ProfileFile LoadSettingsFile(const ProgramState& state) {
  platform::ProfileFile file;
  file.Load(state.m_settingsPath);
  return file;
}

std::string CustomPartProblem(const MemoryDevice& part) {
  if (part.memorySize > 0 && part.pageSize > 0) return std::string();
  char text[512];
  std::snprintf(text, sizeof text,
                platform::Tr("カスタム部品「%s」は使用できません。\nメモリサイズ %d またはページサイズ %d "
                             "が正の値ではありません。"),
                part.name.c_str(), part.memorySize, part.pageSize);
  return text;
}

void RestoreCustomPart(ProgramState& state, UserInterface& ui) {
  state.m_manufacturerName = kCustomManufacturerName;
  if (state.m_interface == kInterfaceSpi) {
    if (!ReadCustomSpiEntry(state, state.m_partIndex)) {
      state.m_interface = kInterfaceNone;
      return;
    }
    std::string problem = CustomPartProblem(state.m_customSpiDevice);
    if (!problem.empty()) {
      ui.ShowMessage(problem, kProgramCaption, MessageIcon::kWarning);
      state.m_interface = kInterfaceNone;
      return;
    }
    state.m_currentSpiDevice = state.m_customSpiDevice;
    state.m_currentSpiInstructions = state.m_customSpiInstructions;
    state.m_currentEraseSet = state.m_customEraseSet;
    state.m_currentDualQuadSet = state.m_customDualQuadSet;
    state.m_currentQuadModeSet = state.m_customQuadModeSet;
    return;
  }
  if (!ReadCustomI2cEntry(state, state.m_partIndex)) {
    state.m_interface = kInterfaceNone;
    return;
  }
  std::string problem = CustomPartProblem(state.m_customI2cDevice);
  if (!problem.empty()) {
    ui.ShowMessage(problem, kProgramCaption, MessageIcon::kWarning);
    state.m_interface = kInterfaceNone;
    return;
  }
  state.m_currentI2cDevice = state.m_customI2cDevice;
}

}  // namespace

std::string CurrentExecutablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    if (buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

bool AdapterLibraryVersionAccepted(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  return std::make_tuple(a, b, c, d) > std::make_tuple(1, 1, 4, 8);
}

std::string AdapterLibraryVersionMessage(const platform::FileVersion* version) {
  if (!version) return platform::Tr(kLibraryNotFoundMessage);
  if (AdapterLibraryVersionAccepted(version->a, version->b, version->c, version->d))
    return std::string();
  char text[512];
  std::snprintf(text, sizeof text, platform::Tr(kLibraryTooOldFormat), version->a, version->b, version->c,
                version->d);
  return text;
}

bool CheckAdapterLibraryVersion(UserInterface& ui, const char* libraryName) {
  platform::FileVersion version;
  bool found = platform::ReadLibraryVersion(libraryName, kAdapterLibraryVersionSymbol, &version);
  std::string message = AdapterLibraryVersionMessage(found ? &version : nullptr);
  if (message.empty()) return true;
  ui.ShowMessage(message, kProgramCaption, MessageIcon::kError);
  return false;
}

bool LoadProgramState(ProgramState& state, const std::string& executablePath, UserInterface& ui) {
  platform::FileVersion own = platform::BuildFileVersion(kProgramFileDescription);
  state.m_fileDescription = own.fileDescription;
  state.m_fileVersion = own.Text();
  state.m_legalText = own.legalCopyright;
  ui.SetWindowCaption(platform::Tr(kWindowCaptionPrefix) + state.m_fileVersion);

  std::size_t slash = executablePath.rfind('/');
  if (executablePath.empty() || slash == std::string::npos) {
    ui.ShowMessage(kNoProgramPathMessage, kProgramCaption, MessageIcon::kError);
    return false;
  }
  const ProgramFiles files =
      LocateProgramFiles(ProgramFileFactsFor(executablePath.substr(0, slash + 1)));
  // A copy that fails leaves the former files where they are, read from there.
  CopyUserFilesOnFirstStart(files);
  state.m_deviceDbPath = files.deviceDatabase;
  state.m_settingsPath = UserFilePath(files, kSettingsFileName);
  state.m_sectorFilePath = UserFilePath(files, kSectorFileName);

  state.m_interface = kInterfaceNone;
  state.m_manufacturerIndex = 0;
  state.m_partIndex = 0;

  state.m_deviceDatabase.Load(state.m_deviceDbPath);
  LoadSettings(state, ui);
  RestoreSelectedPart(state, ui);
  return true;
}

void RestoreSelectedPart(ProgramState& state, UserInterface& ui) {
  if (state.m_interface != kInterfaceSpi && state.m_interface != kInterfaceI2c) {
    state.m_interface = kInterfaceNone;
    return;
  }
  if (state.m_manufacturerIndex < 0) {
    RestoreCustomPart(state, ui);
    return;
  }
  const DeviceDatabase& database = state.m_deviceDatabase;
  const std::string* refusal =
      database.RejectionReason(state.m_interface, state.m_manufacturerIndex, state.m_partIndex);
  std::string message;
  if (refusal)
    message = *refusal + platform::Tr(kResetNotice);
  else if (!SelectDatabasePart(state, state.m_interface, state.m_manufacturerIndex,
                               state.m_partIndex))
    message = platform::Tr(kSelectionResetMessage);
  if (message.empty()) return;
  ui.ShowMessage(message, kProgramCaption, MessageIcon::kWarning);
  state.m_partIndex = 0;
  state.m_manufacturerIndex = 0;
  state.m_interface = kInterfaceNone;
}

bool SelectDatabasePart(ProgramState& state, InterfaceKind interface, int manufacturer, int part,
                        std::string* reason) {
  const DeviceDatabase& database = state.m_deviceDatabase;
  auto fail = [&](std::string text) {
    if (reason) *reason = std::move(text);
    return false;
  };
  if (interface != kInterfaceSpi && interface != kInterfaceI2c)
    return fail(platform::Tr("インターフェース %1 の部品はありません。",
                             {std::to_string(static_cast<int>(interface))}));
  const MemoryDevice* device = database.Part(interface, manufacturer, part);
  if (!device) {
    if (const std::string* refusal = database.RejectionReason(interface, manufacturer, part))
      return fail(*refusal);
    return fail(platform::Tr("%1 のメーカー %2、部品 %3 はデバイスデータベースにありません。",
                             {InterfaceName(interface), std::to_string(int64_t{manufacturer} + 1),
                              std::to_string(int64_t{part} + 1)}));
  }
  if (interface == kInterfaceSpi) {
    // The loader refuses parts whose set numbers fall outside their tables; the pointers
    // are tested again so that no copy can ever read outside a table.
    const SpiInstructionSet* instructions = database.InstructionSet(device->instSetIndex);
    const SpiEraseSet* eraseSet =
        device->eraseSetIndex > 0 ? database.EraseSet(device->eraseSetIndex) : nullptr;
    const SpiDualQuadSet* dualQuadSet =
        device->dualQuadSetIndex > 0 ? database.DualQuadSet(device->dualQuadSetIndex) : nullptr;
    const SpiQuadModeSet* quadModeSet =
        device->quadModeIndex > 0 ? database.QuadModeSet(device->quadModeIndex) : nullptr;
    if (!instructions || (device->eraseSetIndex > 0 && !eraseSet) ||
        (device->dualQuadSetIndex > 0 && !dualQuadSet) ||
        (device->quadModeIndex > 0 && !quadModeSet))
      return fail(platform::Tr("部品「%1」の SPI セット番号が範囲外です。", {device->name}));
    state.m_currentSpiDevice = *device;
    state.m_currentSpiInstructions = *instructions;
    if (eraseSet) state.m_currentEraseSet = *eraseSet;
    if (dualQuadSet) state.m_currentDualQuadSet = *dualQuadSet;
    if (quadModeSet) state.m_currentQuadModeSet = *quadModeSet;
  } else {
    state.m_currentI2cDevice = *device;
  }
  state.m_interface = interface;
  state.m_manufacturerIndex = manufacturer;
  state.m_partIndex = part;
  state.m_manufacturerName = database.ManufacturerName(interface, manufacturer);
  return true;
}

int FindCustomEntry(const ProgramState& state, InterfaceKind interface, std::string_view name) {
  return FindCustomEntry(LoadSettingsFile(state), interface, name);
}

bool ReadCustomSpiEntry(ProgramState& state, int entry) {
  CustomSpiPart part;
  bool found = ParseCustomSpiEntry(LoadSettingsFile(state), entry, &part);
  state.m_customSpiDevice = part.device;
  state.m_customSpiInstructions = part.instructions;
  state.m_customEraseSet = part.eraseSet;
  state.m_customDualQuadSet = part.dualQuadSet;
  state.m_customQuadModeSet = part.quadModeSet;
  return found;
}

bool ReadCustomI2cEntry(ProgramState& state, int entry) {
  return ParseCustomI2cEntry(LoadSettingsFile(state), entry, &state.m_customI2cDevice);
}

bool ReleaseProgramState(ProgramState& state, const UserInterface& ui, std::string* error) {
  state.m_deviceDatabase.Clear();
  return SaveSettings(state, ui, error);
}

void SelectCustomPart(ProgramState& state, InterfaceKind interface) {
  state.m_interface = interface;
  state.m_manufacturerIndex = -1;
  state.m_manufacturerName = kCustomManufacturerName;
  if (interface == kInterfaceSpi) {
    state.m_partIndex = FindCustomEntry(state, kInterfaceSpi, state.m_customSpiDevice.name);
    state.m_currentSpiDevice = state.m_customSpiDevice;
    state.m_currentSpiInstructions = state.m_customSpiInstructions;
    if (state.m_customSpiDevice.eraseSetIndex > 0) state.m_currentEraseSet = state.m_customEraseSet;
    if (state.m_customSpiDevice.dualQuadSetIndex > 0)
      state.m_currentDualQuadSet = state.m_customDualQuadSet;
    if (state.m_customSpiDevice.quadModeIndex > 0)
      state.m_currentQuadModeSet = state.m_customQuadModeSet;
  } else {
    state.m_partIndex = FindCustomEntry(state, kInterfaceI2c, state.m_customI2cDevice.name);
    state.m_currentI2cDevice = state.m_customI2cDevice;
  }
}

bool ConfirmCustomSelection(ProgramState& state) {
  if (state.m_manufacturerIndex != -1) return false;
  const std::string& name = state.m_interface == kInterfaceSpi ? state.m_currentSpiDevice.name
                                                                : state.m_currentI2cDevice.name;
  if (FindCustomEntry(state, state.m_interface, name) >= 0) return false;
  state.m_manufacturerIndex = 0;
  state.m_partIndex = 0;
  state.m_interface = kInterfaceNone;
  return true;
}

}  // namespace chipwright
