// SPDX-License-Identifier: MIT
#include "platform/Language.h"
#include "flows/Simulation.h"

#include "flows/Jobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "model/Records.h"
#include "control/AddressRules.h"
#include "control/Tarvik2Binding.h"
#include "platform/TextFormat.h"
#include "sim/chips/SimConfig.h"

namespace chipwright {

namespace {

bool IsPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

std::string Hex(unsigned value) { return platform::Format("0x%02X", value); }

// The word-address bytes and block-select bits of an I2C address type, as the generic
// chip's options; null for a type the controls do not address.
struct I2cAddressing {
  int addressBytes;
  const char* blocks;
  unsigned selectBits;  // device-byte bits that carry memory address bits
};
const I2cAddressing* I2cAddressingOf(int addressType) {
  static const I2cAddressing kTypes[] = {
      {1, "none", 0x00}, {2, "none", 0x00}, {2, "a16", 0x02},   {2, "a16@bit3", 0x08},
      {1, "a8-a10", 0x0E}, {1, "a8-a9", 0x06}, {1, "a8", 0x02},
  };
  if (addressType < 1 || addressType > 7) return nullptr;
  return &kTypes[addressType - 1];
}

bool GenericChip(const ProgramState& state, std::string* chip, std::string* error) {
  const bool spi = state.m_interface == kInterfaceSpi;
  const MemoryDevice& d = spi ? state.m_currentSpiDevice : state.m_currentI2cDevice;
  if (!IsPowerOfTwo(d.memorySize)) {
    *error = platform::Tr("cannot simulate '%1': its size of %2 bytes is not a power of two", {std::string(d.name), std::to_string(d.memorySize)});
    return false;
  }
  const std::string geometry =
      "size=" + std::to_string(d.memorySize) + ",page=" + std::to_string(d.pageSize);
  if (!spi) {
    const I2cAddressing* a = I2cAddressingOf(d.addressType);
    if (!a) {
      *error = platform::Tr("cannot simulate '%1': I2C address type %2 is not one of 1-7", {std::string(d.name), std::to_string(d.addressType)});
      return false;
    }
    const unsigned device = static_cast<unsigned>(d.deviceAddress) & 0xFE & ~a->selectBits;
    *chip = "i2c-eeprom:" + geometry + ",device=" + Hex(device) +
            ",addr=" + std::to_string(a->addressBytes) + ",blocks=" + a->blocks;
    return true;
  }
  const int addressBytes = SpiAddressByteCount(d.addressType);
  if (d.deviceType == kDeviceFlash) {
    if (addressBytes != 3 && addressBytes != 4) {
      *error = platform::Tr("cannot simulate the SPI Flash '%1' with address type %2 (the simulated Flash takes 3 or 4 address bytes)", {std::string(d.name), std::to_string(d.addressType)});
      return false;
    }
    std::string options = geometry;
    // How the generic chip reaches the addresses above 16 MiB follows the address type.
    if (d.addressType == kSpiAddress4Opcodes) options += ",addr4=opcodes";
    if (d.addressType == kSpiAddress4Mode) options += ",addr4=en4b,ear=no";
    if (d.addressType == kSpiAddress4ModeClearEar) options += ",addr4=en4b,ear=yes";
    if (d.eraseSetIndex > 0) {
      // The erase opcodes of the part, where the simulated Flash has a unit of that size.
      const SpiEraseSet& e = state.m_currentEraseSet;
      const std::pair<int32_t, int32_t> units[] = {
          {e.serSizeKb, e.serOpcode}, {e.ber1SizeKb, e.ber1Opcode}, {e.ber2SizeKb, e.ber2Opcode}};
      for (const auto& [kb, opcode] : units) {
        if (opcode <= 0 || opcode > 0xFF) continue;
        if (kb == 4 || kb == 32 || kb == 64) {
          options += ",erase" + std::to_string(kb) + "k=" + Hex(static_cast<unsigned>(opcode));
        }
      }
      if (e.cerOpcode > 0 && e.cerOpcode <= 0xFF) {
        options += ",chip-erase=" + Hex(static_cast<unsigned>(e.cerOpcode));
      }
    } else if (state.m_currentSpiInstructions.chipErase > 0) {
      options += ",chip-erase=" + Hex(static_cast<unsigned>(state.m_currentSpiInstructions.chipErase));
    }
    *chip = "spi-flash:" + options;
    return true;
  }
  if (addressBytes == 0) {
    *error = platform::Tr("cannot simulate the SPI EEPROM '%1' with address type %2", {std::string(d.name), std::to_string(d.addressType)});
    return false;
  }
  *chip = "spi-eeprom:" + geometry + ",addr=" + std::to_string(addressBytes) +
          ",a8=" + (d.addressType == 4 ? "yes" : "no");
  return true;
}

// A word of the configuration text: no blanks, no separators of adapters.
bool FitsConfiguration(const std::string& text) {
  for (char c : text) {
    if (c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
      return false;
  }
  return !text.empty();
}

}  // namespace

bool SimulatedChipFor(const ProgramState& state, std::string* chip, std::string* note,
                      std::string* error) {
  const bool spi = state.m_interface == kInterfaceSpi;
  const MemoryDevice& d = spi ? state.m_currentSpiDevice : state.m_currentI2cDevice;
  const sim::ChipKind kind = !spi ? sim::ChipKind::I2cEeprom
                             : d.deviceType == kDeviceFlash ? sim::ChipKind::SpiFlash
                                                            : sim::ChipKind::SpiEeprom;
  sim::ChipFacts facts;
  std::string ignored;
  const bool custom = state.m_manufacturerIndex < 0;
  // A name of the catalogue goes into the configuration as it is, so it must be one word
  // without the characters that separate chip options.
  const bool nameUsable = FitsConfiguration(d.name) && d.name.find_first_of(":,=") == std::string::npos;
  if (!custom && nameUsable && sim::ResolveChip(d.name, &facts, &ignored) && facts.kind == kind &&
      static_cast<int64_t>(facts.size) == d.memorySize) {
    *chip = d.name;
    note->clear();
    return true;
  }
  if (!GenericChip(state, chip, error)) return false;
  // The generic chip takes the part's own supply range, so that it runs where the part does.
  if (const std::optional<SupplyRange> range = SelectedPartSupplyRange(state)) {
    *chip += ",voltage=" + SupplyRangeValue(*range);
  }
  *note = custom ? std::string()
                 : platform::Tr("the simulator has no part '%1' of this kind and size; simulating a generic chip (%2)",
                                {d.name, *chip});
  return true;
}

std::string SimulatedSerial(int unit) {
  char serial[24];
  std::snprintf(serial, sizeof serial, "CWSIM-%04d", unit + 1);
  return serial;
}

namespace {

// An existing image must be a regular file of the chip's size.
bool CheckImageFile(const std::string& imagePath, uint64_t chipBytes, std::string* error) {
  struct stat info {};
  if (::stat(imagePath.c_str(), &info) != 0) return true;
  if (!S_ISREG(info.st_mode)) {
    *error = platform::Tr("the image '%1' is not a regular file", {imagePath});
    return false;
  }
  if (static_cast<uint64_t>(info.st_size) != chipBytes) {
    *error = platform::Tr("the image '%1' holds %2 bytes, the simulated chip %3 (an image belongs to one part; remove it to start with a blank chip)", {imagePath, std::to_string(info.st_size), std::to_string(chipBytes)});
    return false;
  }
  return true;
}

}  // namespace

bool BuildSimulatorConfig(const std::string& chip, const std::vector<SimulatedUnit>& units,
                          const std::string& timing, std::string* config, std::string* error) {
  int highest = -1;
  for (const SimulatedUnit& u : units) highest = std::max(highest, u.unit);
  if (highest < 0 || highest > 255) {
    *error = N_("the simulation needs units 0-255");
    return false;
  }
  std::vector<const SimulatedUnit*> byUnit(static_cast<std::size_t>(highest) + 1, nullptr);
  for (const SimulatedUnit& u : units) {
    if (u.unit < 0 || byUnit[static_cast<std::size_t>(u.unit)]) {
      *error = platform::Tr("unit %1 is named twice", {std::to_string(u.unit)});
      return false;
    }
    byUnit[static_cast<std::size_t>(u.unit)] = &u;
    if (!u.imagePath.empty() && !FitsConfiguration(u.imagePath)) {
      *error = platform::Tr("the image path '%1' cannot hold blanks or ';'", {std::string(u.imagePath)});
      return false;
    }
  }
  std::string text;
  for (std::size_t unit = 0; unit < byUnit.size(); ++unit) {
    if (!text.empty()) text += "; ";
    text += SimulatedSerial(static_cast<int>(unit));
    // The adapter library binds a unit other than 0 only to an adapter named for it.
    if (unit > 0) text += " unit=" + std::to_string(unit);
    const SimulatedUnit* u = byUnit[unit];
    if (!u) {
      text += " chip=none";
      continue;
    }
    text += " chip=" + chip + " timing=" + timing;
    if (!u->imagePath.empty()) text += " image=" + u->imagePath;
  }
  std::string why;
  const auto parsed = sim::ParseSimConfig(text, &why);
  if (!parsed || parsed->adapters.size() != byUnit.size()) {
    *error = why.empty() ? platform::Tr("the simulator refuses its configuration") : why;
    return false;
  }
  for (std::size_t unit = 0; unit < byUnit.size(); ++unit) {
    const SimulatedUnit* u = byUnit[unit];
    if (u && !u->imagePath.empty() &&
        !CheckImageFile(u->imagePath, parsed->adapters[unit].chip.size, error))
      return false;
  }
  *config = text;
  return true;
}

bool SaveSimulatedImage(std::string* error) {
  Tarvik2Binding& library = Tarvik2Binding::Default();
  // A library that was never loaded simulated nothing.
  if (!library.Loaded()) return true;
  // Every adapter of the configuration, whether --simulate made it or the environment.
  const std::string answer = library.SimulatorControl("save");
  if (answer.rfind("ok", 0) == 0 || !library.Available(Tarvik2Function::kSimulatorControl)) return true;
  *error = platform::Tr("the simulated chip's image could not be saved: %1", {answer});
  return false;
}

bool AttachSimulatedAdapter(const std::string& config, std::string* error) {
  const std::string answer = Tarvik2Binding::Default().SimulatorControl("attach " + config);
  if (answer.rfind("ok", 0) == 0) return true;
  *error = platform::Tr("the simulator refuses the adapter: %1", {answer});
  return false;
}

bool AttachAdapter(const AdapterAttachment& attachment, std::string* error) {
  const bool tarvik2 = attachment.instrument == kInstrumentTarvik2;
  // The libraries take the capture file from their settings when they load.
  if (!attachment.capturePath.empty()) {
    ::setenv(tarvik2 ? platform::kTarvik2CaptureVariable : platform::kTarvikapiCaptureVariable, attachment.capturePath.c_str(), 1);
  }
  if (attachment.simulatorConfig.empty()) return true;
  // The legacy library reads its simulation each time it looks for adapters.
  if (!tarvik2) return ::setenv(kLegacySimulateVariable, attachment.simulatorConfig.c_str(), 1) == 0;
  return AttachSimulatedAdapter(attachment.simulatorConfig, error);
}

}  // namespace chipwright
