// SPDX-License-Identifier: MIT
#include "dialogs/SpiCustomModel.h"

#include <iterator>
#include <utility>

#include "dialogs/CustomEntryList.h"
#include "dialogs/HexByteField.h"
#include "model/DeviceDatabase.h"
#include "model/Settings.h"
#include "platform/ProfileFile.h"

namespace chipwright {

namespace {

int IndexOf(const std::vector<int>& list, int value) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == value) return static_cast<int>(i);
  return -1;
}

int EraseSizeIndex(int kb) {
  for (std::size_t i = 0; i < kEraseSizeChoicesKb.size(); ++i)
    if (kEraseSizeChoicesKb[i] == kb) return static_cast<int>(i);
  return -1;
}

constexpr int kQuadMethodCount = 4;  // 0 … 3 in the method lists

// The fields of the main window's sets, in the order of the dialog's fields and of the
// kept entry's arrays.
constexpr uint8_t SpiInstructionSet::*kInstructionFields[] = {
    &SpiInstructionSet::read, &SpiInstructionSet::write, &SpiInstructionSet::wrdi,
    &SpiInstructionSet::wren, &SpiInstructionSet::rdsr,  &SpiInstructionSet::wrsr};
constexpr int32_t SpiEraseSet::*kEraseOpcodeFields[] = {
    &SpiEraseSet::serOpcode, &SpiEraseSet::ber1Opcode, &SpiEraseSet::ber2Opcode, &SpiEraseSet::cerOpcode};
constexpr int32_t SpiEraseSet::*kEraseSizeFields[] = {&SpiEraseSet::serSizeKb, &SpiEraseSet::ber1SizeKb,
                                                      &SpiEraseSet::ber2SizeKb};
constexpr uint8_t SpiDualQuadSet::*kDualQuadOpcodeFields[] = {&SpiDualQuadSet::dor, &SpiDualQuadSet::dpp,
                                                              &SpiDualQuadSet::qor, &SpiDualQuadSet::qpp};
constexpr uint8_t SpiDualQuadSet::*kDummyCountFields[] = {
    &SpiDualQuadSet::dorDummy, &SpiDualQuadSet::dppDummy, &SpiDualQuadSet::qorDummy, &SpiDualQuadSet::qppDummy};

// Fills a method list's selection and its operand fields from a kept method; a method the
// list does not offer leaves the list as it is.
void ShowQuadMethod(const uint8_t half[3], int* method, std::array<std::string, 2>* operands) {
  if (half[0] < kQuadMethodCount) *method = half[0];
  const int count = QuadMethodOperandCount(half[0]);
  if (count >= 1) (*operands)[0] = FormatHexField(half[1]);
  if (count >= 2) (*operands)[1] = FormatHexField(half[2]);
}

// The method bytes of a list's selection: the operands it uses, the others 0.
void TakeQuadMethod(int method, const std::array<std::string, 2>& operands, uint8_t half[3]) {
  const int count = QuadMethodOperandCount(method);
  half[0] = static_cast<uint8_t>(method);
  half[1] = count >= 1 ? HexFieldValue(operands[0]) : 0;
  half[2] = count >= 2 ? HexFieldValue(operands[1]) : 0;
}

}  // namespace

int QuadMethodOperandCount(int method) {
  if (method == kQuadWrsr1 || method == kQuadCommand) return 1;
  if (method == kQuadWrsr2) return 2;
  return 0;
}

SpiCustomEnabling SpiCustomEnablingOf(const SpiCustomForm& form) {
  SpiCustomEnabling enabling;
  enabling.eraseGroup = form.flash;
  enabling.dualQuadGroup = form.dualQuad;
  enabling.writeMethodGroup = form.flash;
  if (form.dualQuad) {
    const int enableCount = QuadMethodOperandCount(form.enableMethod);
    const int disableCount = QuadMethodOperandCount(form.disableMethod);
    enabling.enableOperand1 = enableCount >= 1;
    enabling.enableOperand2 = enableCount >= 2;
    enabling.disableOperand1 = disableCount >= 1;
    enabling.disableOperand2 = disableCount >= 2;
  }
  return enabling;
}

SpiCustomModel::SpiCustomModel(std::string settingsPath, UserInterface& ui)
    : m_settingsPath(std::move(settingsPath)),
      m_list(ui, [this](const std::vector<CustomSpiEntry>& entries, std::string* error) {
        return UpdateSettingsFile(
            m_settingsPath,
            [&](platform::ProfileFile& file) { StoreCustomSpiSection(entries, &file); }, error);
      }) {}

SpiCustomForm SpiCustomModel::Open() {
  SpiCustomForm form;
  form.capacityIndex = 0;
  CapacityChanged(&form);
  form.eraseSizeIndex = {1, 1, 1};
  form.enableMethod = 0;
  form.disableMethod = 0;

  platform::ProfileFile settings;
  settings.Load(m_settingsPath);
  m_list.Reset(LoadCustomSpiEntries(settings));
  if (!Entries().empty()) {
    ShowEntry(0, &form);
    return form;
  }
  for (std::string& field : form.instructions) field = FormatHexField(0);
  for (std::string& field : form.eraseOpcodes) field = FormatHexField(0);
  for (std::string& field : form.dualQuadOpcodes) field = FormatHexField(0);
  for (std::string& field : form.dummyCounts) field = FormatHexField(0);
  form.flash = false;
  form.dualQuad = false;
  return form;
}

void SpiCustomModel::CapacityChanged(SpiCustomForm* form) {
  form->pageSizeIndex = PageSizeChoices(form->Capacity()).empty() ? -1 : 0;
  form->addressTypeIndex = 0;
}

void SpiCustomModel::ShowEntry(int index, SpiCustomForm* form) const {
  if (index < 0 || index >= static_cast<int>(Entries().size())) return;
  const CustomSpiEntry& entry = Entries()[index];
  form->name = entry.entryName;

  const int capacity = MemorySizeIndexOf(entry.memorySize);
  if (capacity >= 0) {
    form->capacityIndex = capacity;
    CapacityChanged(form);
  }
  const int page = IndexOf(PageSizeChoices(form->Capacity()), entry.pageSize);
  if (page >= 0) form->pageSizeIndex = page;
  if (entry.addressType >= 1 && entry.addressType <= kLastSpiAddressType) {
    form->addressTypeIndex = entry.addressType - 1;
  }

  for (int i = 0; i < 6; ++i) form->instructions[i] = FormatHexField(entry.instructions[i]);
  // A text the program does not understand shows as no method, and is kept unless a box is
  // ticked.
  form->keptWriteMethod = entry.writeMethod;
  form->writeMethod = ParseWriteMethod(entry.writeMethod).value_or(WriteMethod{});

  if (entry.hasDualQuad && entry.hasQuadMode) {
    form->dualQuad = true;
    for (int i = 0; i < 4; ++i) {
      form->dualQuadOpcodes[i] = FormatHexField(entry.dualQuadOpcodes[i]);
      form->dummyCounts[i] = FormatHexField(entry.dummyCounts[i]);
    }
    ShowQuadMethod(entry.quadEnable, &form->enableMethod, &form->enableOperands);
    ShowQuadMethod(entry.quadDisable, &form->disableMethod, &form->disableOperands);
  } else {
    form->dualQuad = false;
    for (int i = 0; i < 4; ++i) {
      form->dualQuadOpcodes[i] = FormatHexField(0);
      form->dummyCounts[i] = FormatHexField(0);
    }
  }

  if (entry.isFlash) {
    form->flash = true;
    for (int i = 0; i < 4; ++i) form->eraseOpcodes[i] = FormatHexField(entry.eraseOpcodes[i]);
    for (int i = 0; i < 3; ++i) {
      const int size = EraseSizeIndex(entry.eraseSizesKb[i]);
      if (size >= 0) form->eraseSizeIndex[i] = size;
    }
  } else {
    form->flash = false;
    for (std::string& field : form->eraseOpcodes) field = FormatHexField(0);
    form->eraseSizeIndex = {1, 1, 1};
  }
}

namespace {

CustomSpiEntry EntryOf(const SpiCustomForm& form, const std::string& name) {
  CustomSpiEntry entry;
  entry.entryName = name;
  entry.memorySize = form.Capacity();
  entry.pageSize = form.PageSize();
  entry.addressType = form.AddressType();
  for (int i = 0; i < 6; ++i) entry.instructions[i] = HexFieldValue(form.instructions[i]);
  // No key for a part programmed as any other, so that such entries keep the keys they had.
  entry.writeMethod = ParseWriteMethod(form.keptWriteMethod).value_or(WriteMethod{}) == form.writeMethod
                          ? form.keptWriteMethod
                          : FormatWriteMethod(form.writeMethod);
  if (form.dualQuad) {
    entry.hasDualQuad = entry.hasQuadMode = true;
    for (int i = 0; i < 4; ++i) {
      entry.dualQuadOpcodes[i] = HexFieldValue(form.dualQuadOpcodes[i]);
      entry.dummyCounts[i] = HexFieldValue(form.dummyCounts[i]);
    }
    TakeQuadMethod(form.enableMethod, form.enableOperands, entry.quadEnable);
    TakeQuadMethod(form.disableMethod, form.disableOperands, entry.quadDisable);
  }
  if (form.flash) {
    entry.isFlash = true;
    for (int i = 0; i < 4; ++i) entry.eraseOpcodes[i] = HexFieldValue(form.eraseOpcodes[i]);
    for (int i = 0; i < 3; ++i) {
      const int index = form.eraseSizeIndex[i];
      entry.eraseSizesKb[i] =
          index >= 0 && index < static_cast<int>(kEraseSizeChoicesKb.size()) ? kEraseSizeChoicesKb[index] : 0;
    }
  }
  return entry;
}

}  // namespace

bool SpiCustomModel::Save(SpiCustomForm* form) {
  return m_list.Save(&form->name, [&](const std::string& name) { return EntryOf(*form, name); });
}

bool SpiCustomModel::Delete(SpiCustomForm* form) { return m_list.Delete(&form->name); }

bool SpiCustomModel::Accept(const SpiCustomForm& form, ProgramState* state) {
  std::string name;
  if (!m_list.TakeName(form.name, &name)) return false;
  const CustomSpiEntry entry = EntryOf(form, name);
  MemoryDevice& device = state->m_customSpiDevice;
  device = MemoryDevice();
  device.name = name;
  device.deviceType = form.flash ? kDeviceFlash : kDeviceEeprom;
  device.instSetIndex = 0;
  device.bitWidth = 8;
  device.memorySize = entry.memorySize;
  device.pageSize = entry.pageSize;
  device.addressType = entry.addressType;
  device.eraseSetIndex = form.flash ? 1 : -1;
  device.dualQuadSetIndex = device.quadModeIndex = form.dualQuad ? 1 : -1;
  SetWriteMethod(&device, ParseWriteMethod(entry.writeMethod).value_or(WriteMethod{}));

  SpiInstructionSet& instructions = state->m_customSpiInstructions;
  for (std::size_t i = 0; i < std::size(kInstructionFields); ++i)
    instructions.*kInstructionFields[i] = entry.instructions[i];
  instructions.chipErase = -1;

  // A part that is no Flash has no erase command (-1 everywhere).
  SpiEraseSet& erase = state->m_customEraseSet;
  for (std::size_t i = 0; i < std::size(kEraseOpcodeFields); ++i)
    erase.*kEraseOpcodeFields[i] = form.flash ? entry.eraseOpcodes[i] : -1;
  for (std::size_t i = 0; i < std::size(kEraseSizeFields); ++i)
    erase.*kEraseSizeFields[i] = form.flash ? entry.eraseSizesKb[i] : -1;

  if (form.dualQuad) {
    SpiDualQuadSet& set = state->m_customDualQuadSet;
    for (std::size_t i = 0; i < std::size(kDualQuadOpcodeFields); ++i) {
      set.*kDualQuadOpcodeFields[i] = entry.dualQuadOpcodes[i];
      set.*kDummyCountFields[i] = entry.dummyCounts[i];
    }
    SpiQuadModeSet& mode = state->m_customQuadModeSet;
    mode = SpiQuadModeSet();
    for (int i = 0; i < 3; ++i) {
      mode.bytes[SpiQuadModeSet::kEnableOffset + i] = entry.quadEnable[i];
      mode.bytes[SpiQuadModeSet::kDisableOffset + i] = entry.quadDisable[i];
    }
  }
  return true;
}

}  // namespace chipwright
