// SPDX-License-Identifier: MIT
#include "platform/Language.h"
#include "model/CustomParts.h"

#include <cstdio>
#include <string>

#include "model/DeviceDatabase.h"
#include "platform/ProfileFile.h"

namespace chipwright {

namespace {

std::string EntryKey(int entry, const char* field) {
  return FormatKeyName("Device%03d_", entry) + field;
}

std::string_view Value(const platform::ProfileFile& settings, const char* section, int entry,
                       const char* field) {
  std::optional<std::string_view> value = settings.FindView(section, EntryKey(entry, field));
  return value ? *value : std::string_view();
}

int Integer(const platform::ProfileFile& settings, const char* section, int entry,
            const char* field) {
  return settings.GetInt(section, EntryKey(entry, field), 0);
}

// Method and the operands it uses: one for WRSR with one byte and for a command, two for
// WRSR with two bytes.
void ReadQuadMethod(std::string_view text, uint8_t* half) {
  uint8_t values[3] = {};
  ParseByteList(text, 3, values);
  half[0] = values[0];
  half[1] = 0;
  half[2] = 0;
  if (values[0] == kQuadWrsr1 || values[0] == kQuadWrsr2 || values[0] == kQuadCommand)
    half[1] = values[1];
  if (values[0] == kQuadWrsr2) half[2] = values[2];
}

// Custom SPI entries with four address bytes are kept where a reader of "SPICustomDevice"
// alone never finds them: the section holds the entries before the first such one, and the
// list goes on in kSpiCustomContinuedSection with the next number (see CustomParts.h).
bool NeedsFourAddressBytes(int32_t addressType) { return addressType >= 5 && addressType <= 7; }

// The number of entries that "SPICustomDevice" itself holds: its run of named entries.
int SpiMainEntryCount(const platform::ProfileFile& settings) {
  int count = 0;
  while (!Value(settings, kSpiCustomSection, count + 1, "Name").empty()) ++count;
  return count;
}

// The section that holds SPI entry n, given the main section's count.
const char* SpiEntrySection(int entry, int mainCount) {
  return entry <= mainCount ? kSpiCustomSection : kSpiCustomContinuedSection;
}

}  // namespace

const char* CustomSection(InterfaceKind interface) {
  if (interface == kInterfaceSpi) return kSpiCustomSection;
  if (interface == kInterfaceI2c) return kI2cCustomSection;
  return nullptr;
}

const char* CustomEntrySection(const platform::ProfileFile& settings, InterfaceKind interface, int entry) {
  if (interface == kInterfaceSpi) return SpiEntrySection(entry, SpiMainEntryCount(settings));
  return CustomSection(interface);
}

int FindCustomEntry(const platform::ProfileFile& settings, InterfaceKind interface, std::string_view name) {
  const char* section = CustomSection(interface);
  if (!section) return -1;
  const int mainCount = interface == kInterfaceSpi ? SpiMainEntryCount(settings) : 0;
  for (int entry = 1;; ++entry) {
    if (interface == kInterfaceSpi) section = SpiEntrySection(entry, mainCount);
    std::string_view entryName = Value(settings, section, entry, "Name");
    if (entryName.empty()) return -1;
    if (entryName == name) return entry;
  }
}

bool ParseCustomSpiEntry(const platform::ProfileFile& settings, int entry, CustomSpiPart* part) {
  *part = CustomSpiPart();
  MemoryDevice& device = part->device;
  device.name.clear();
  if (entry < 1) return false;
  const char* section = SpiEntrySection(entry, SpiMainEntryCount(settings));
  device.name = std::string(Value(settings, section, entry, "Name"));
  device.memorySize = Integer(settings, section, entry, "MemorySize");
  device.pageSize = Integer(settings, section, entry, "PageSize");
  device.addressType = Integer(settings, section, entry, "AddressType");
  device.bitWidth = 8;
  device.instSetIndex = 0;

  part->instructions = DecodeInstructionSet(Value(settings, section, entry, "Inst"), false);

  device.deviceType = Integer(settings, section, entry, "Type") == 1 ? kDeviceFlash : kDeviceEeprom;

  SpiEraseSet noErase;  // every size and opcode -1: not available
  part->eraseSet = noErase;
  device.eraseSetIndex = 0;
  std::string_view eraseList = Value(settings, section, entry, "InstErase");
  if (device.deviceType == kDeviceFlash && !eraseList.empty()) {
    uint16_t values[7] = {};
    ParseByteList7(eraseList, values);
    part->eraseSet.serOpcode = values[0];
    part->eraseSet.ber1Opcode = values[1];
    part->eraseSet.ber2Opcode = values[2];
    part->eraseSet.cerOpcode = values[3];
    part->eraseSet.serSizeKb = values[4];
    part->eraseSet.ber1SizeKb = values[5];
    part->eraseSet.ber2SizeKb = values[6];
    device.eraseSetIndex = 1;
  }

  device.dualQuadSetIndex = 0;
  device.quadModeIndex = 0;
  std::string_view quad = Value(settings, section, entry, "Quad");
  std::string_view quadEnable = Value(settings, section, entry, "QuadEnable");
  std::string_view quadDisable = Value(settings, section, entry, "QuadDisable");
  // The dialog keeps the dual/quad opcodes and the quad switch together; one without the
  // others is shown as neither, and so it is read.
  if (!quad.empty() && !quadEnable.empty() && !quadDisable.empty()) {
    part->dualQuadSet = ParseDualQuadList(quad);
    ReadQuadMethod(quadEnable, part->quadModeSet.bytes + SpiQuadModeSet::kEnableOffset);
    ReadQuadMethod(quadDisable, part->quadModeSet.bytes + SpiQuadModeSet::kDisableOffset);
    device.dualQuadSetIndex = 1;
    device.quadModeIndex = 1;
  }
  // How a part without pages programs, and how its status is written and protected; a text
  // this program does not know gives the plain methods, as no key does.
  SetWriteMethod(&device, ParseWriteMethod(Value(settings, section, entry, "WriteMethod")).value_or(WriteMethod{}));
  return !device.name.empty();
}

bool ParseCustomI2cEntry(const platform::ProfileFile& settings, int entry, MemoryDevice* part) {
  *part = MemoryDevice();
  if (entry < 1) return false;
  const char* section = kI2cCustomSection;
  part->name = std::string(Value(settings, section, entry, "Name"));
  part->memorySize = Integer(settings, section, entry, "MemorySize");
  part->pageSize = Integer(settings, section, entry, "PageSize");
  std::optional<std::string_view> address =
      settings.FindView(section, EntryKey(entry, "DeviceAddress"));
  uint8_t addressByte = 0;
  ParseByteList(address ? *address : std::string_view("00h"), 1, &addressByte);
  part->deviceAddress = addressByte;
  part->addressType = Integer(settings, section, entry, "AddressType");
  part->bitWidth = 8;
  part->deviceType = kDeviceEeprom;
  part->instSetIndex = 0;
  part->eraseSetIndex = 0;
  part->dualQuadSetIndex = 0;
  part->quadModeIndex = 0;
  return !part->name.empty();
}

namespace {

std::string HexByte(const char* format, int value) {
  char text[8];
  std::snprintf(text, sizeof text, format, value & 0xFF);
  return text;
}

// "%02xh" of the method, then its operands: one for methods 1 and 3, two for method 2.
std::string QuadMethodText(const uint8_t half[3]) {
  std::string text = HexByte("%02xh", half[0]);
  if (half[0] == kQuadWrsr1 || half[0] == kQuadCommand || half[0] == kQuadWrsr2)
    text += ", " + HexByte("%02xh", half[1]);
  if (half[0] == kQuadWrsr2) text += ", " + HexByte("%02xh", half[2]);
  return text;
}

}  // namespace

std::vector<CustomSpiEntry> LoadCustomSpiEntries(const platform::ProfileFile& settings) {
  const int mainCount = SpiMainEntryCount(settings);
  std::vector<CustomSpiEntry> entries;
  for (int n = 1;; ++n) {
    const char* section = SpiEntrySection(n, mainCount);
    std::string_view name = Value(settings, section, n, "Name");
    if (name.empty()) break;
    CustomSpiEntry entry;
    entry.entryName = std::string(name);
    entry.memorySize = Integer(settings, section, n, "MemorySize");
    entry.pageSize = Integer(settings, section, n, "PageSize");
    entry.addressType = Integer(settings, section, n, "AddressType");
    // The written form has six values and a trailing ", ": a seventh value, when there is
    // one, lands in the first erase opcode.
    uint8_t inst[7] = {};
    ParseByteList(Value(settings, section, n, "Inst"), 7, inst);
    for (int i = 0; i < 6; ++i) entry.instructions[i] = inst[i];
    entry.eraseOpcodes[0] = inst[6];
    std::string_view erase = Value(settings, section, n, "InstErase");
    if (!erase.empty()) {
      uint16_t values[7] = {};
      ParseByteList7(erase, values);
      for (int i = 0; i < 4; ++i) entry.eraseOpcodes[i] = static_cast<uint8_t>(values[i]);
      for (int i = 0; i < 3; ++i) entry.eraseSizesKb[i] = values[4 + i] & 0xFF;
    }
    std::optional<std::string_view> quad = settings.FindView(section, EntryKey(n, "Quad"));
    entry.hasDualQuad = quad.has_value();
    if (quad) {
      SpiDualQuadSet set = ParseDualQuadList(*quad);
      const uint8_t opcodes[4] = {set.dor, set.dpp, set.qor, set.qpp};
      const uint8_t dummies[4] = {set.dorDummy, set.dppDummy, set.qorDummy, set.qppDummy};
      for (int i = 0; i < 4; ++i) {
        entry.dualQuadOpcodes[i] = opcodes[i];
        entry.dummyCounts[i] = dummies[i];
      }
    }
    std::optional<std::string_view> enable = settings.FindView(section, EntryKey(n, "QuadEnable"));
    std::optional<std::string_view> disable =
        settings.FindView(section, EntryKey(n, "QuadDisable"));
    entry.hasQuadMode = enable.has_value() && disable.has_value();
    if (enable) ReadQuadMethod(*enable, entry.quadEnable);
    if (entry.hasQuadMode) ReadQuadMethod(*disable, entry.quadDisable);
    entry.isFlash = Integer(settings, section, n, "Type") == 1;
    entry.voltage = std::string(Value(settings, section, n, "Voltage"));
    entry.writeMethod = std::string(Value(settings, section, n, "WriteMethod"));
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<CustomI2cEntry> LoadCustomI2cEntries(const platform::ProfileFile& settings) {
  std::vector<CustomI2cEntry> entries;
  for (int n = 1;; ++n) {
    MemoryDevice part;
    if (!ParseCustomI2cEntry(settings, n, &part)) break;
    entries.push_back({part.name, part.memorySize, part.pageSize,
                       static_cast<uint8_t>(part.deviceAddress), part.addressType,
                       std::string(Value(settings, kI2cCustomSection, n, "Voltage"))});
  }
  return entries;
}

void StoreCustomSpiSection(const std::vector<CustomSpiEntry>& entries,
                           platform::ProfileFile* settings) {
  settings->DeleteSection(kSpiCustomSection);
  settings->DeleteSection(kSpiCustomContinuedSection);
  const char* section = kSpiCustomSection;
  int n = 0;
  for (const CustomSpiEntry& entry : entries) {
    ++n;
    // From the first entry with four address bytes on, the list goes on in the continuation.
    if (NeedsFourAddressBytes(entry.addressType)) section = kSpiCustomContinuedSection;
    auto set = [&](const char* field, const std::string& value) {
      settings->SetString(section, EntryKey(n, field), value);
    };
    set("Name", entry.entryName);
    set("MemorySize", std::to_string(entry.memorySize));
    set("PageSize", std::to_string(entry.pageSize));
    set("AddressType", std::to_string(entry.addressType));
    std::string inst;
    for (uint8_t opcode : entry.instructions) inst += HexByte("%02Xh", opcode) + ", ";
    set("Inst", inst);
    if (entry.isFlash) {
      std::string erase;
      for (uint8_t opcode : entry.eraseOpcodes) erase += HexByte("%02xh", opcode) + ", ";
      erase += std::to_string(entry.eraseSizesKb[0]) + ", " + std::to_string(entry.eraseSizesKb[1]) +
               ", " + std::to_string(entry.eraseSizesKb[2]);
      set("InstErase", erase);
    }
    if (entry.hasDualQuad) {
      std::string quad;
      for (uint8_t opcode : entry.dualQuadOpcodes) quad += HexByte("%02xh", opcode) + ", ";
      for (int i = 0; i < 4; ++i)
        quad += HexByte("%02xh", entry.dummyCounts[i]) + (i < 3 ? ", " : "");
      set("Quad", quad);
    }
    if (entry.hasQuadMode) {
      set("QuadEnable", QuadMethodText(entry.quadEnable));
      set("QuadDisable", QuadMethodText(entry.quadDisable));
    }
    set("Type", entry.isFlash ? "1" : "0");
    if (!entry.voltage.empty()) set("Voltage", entry.voltage);
    if (!entry.writeMethod.empty()) set("WriteMethod", entry.writeMethod);
  }
}

void StoreCustomI2cSection(const std::vector<CustomI2cEntry>& entries,
                           platform::ProfileFile* settings) {
  const char* section = kI2cCustomSection;
  settings->DeleteSection(section);
  int n = 0;
  for (const CustomI2cEntry& entry : entries) {
    ++n;
    settings->SetString(section, EntryKey(n, "Name"), entry.entryName);
    settings->SetInt(section, EntryKey(n, "MemorySize"), entry.memorySize);
    settings->SetInt(section, EntryKey(n, "PageSize"), entry.pageSize);
    settings->SetString(section, EntryKey(n, "DeviceAddress"), HexByte("%02Xh", entry.deviceAddress));
    settings->SetInt(section, EntryKey(n, "AddressType"), entry.addressType);
    if (!entry.voltage.empty()) settings->SetString(section, EntryKey(n, "Voltage"), entry.voltage);
  }
}

std::string CustomNameProblem(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F)
      return platform::Tr("カスタム名に改行や制御文字は使えません。");
  }
  if (name.size() > platform::ProfileFile::kMaxValueLength)
    return platform::Tr("カスタム名が長すぎます（%1 バイトまで）。",
                        {std::to_string(platform::ProfileFile::kMaxValueLength)});
  return std::string();
}

}  // namespace chipwright
