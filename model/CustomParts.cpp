#include "model/CustomParts.h"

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

}  // namespace

const char* CustomSection(int interface) {
  if (interface == kInterfaceSpi) return kSpiCustomSection;
  if (interface == kInterfaceI2c) return kI2cCustomSection;
  return nullptr;
}

int FindCustomEntry(const platform::ProfileFile& settings, int interface, std::string_view name) {
  const char* section = CustomSection(interface);
  if (!section) return -1;
  for (int entry = 1;; ++entry) {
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
  const char* section = kSpiCustomSection;
  device.name = std::string(Value(settings, section, entry, "Name"));
  device.memorySize = Integer(settings, section, entry, "MemorySize");
  device.pageSize = Integer(settings, section, entry, "PageSize");
  device.addressType = Integer(settings, section, entry, "AddressType");
  device.bitWidth = 8;
  device.instSetIndex = 0;

  uint8_t opcodes[6] = {};
  ParseByteList(Value(settings, section, entry, "Inst"), 6, opcodes);
  part->instructions.read = opcodes[0];
  part->instructions.write = opcodes[1];
  part->instructions.wrdi = opcodes[2];
  part->instructions.wren = opcodes[3];
  part->instructions.rdsr = opcodes[4];
  part->instructions.wrsr = opcodes[5];
  part->instructions.chipErase = -1;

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

}  // namespace chipwright
