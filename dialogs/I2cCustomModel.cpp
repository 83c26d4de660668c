// SPDX-License-Identifier: MIT
#include "dialogs/I2cCustomModel.h"

#include <utility>

#include "dialogs/CustomEntryList.h"
#include "dialogs/HexByteField.h"
#include "model/DeviceDatabase.h"
#include "model/Settings.h"
#include "platform/ProfileFile.h"

namespace chipwright {

namespace {

constexpr int kI2cAddressTypeCount = 7;

}  // namespace

I2cCustomModel::I2cCustomModel(std::string settingsPath, UserInterface& ui)
    : m_settingsPath(std::move(settingsPath)),
      m_list(ui, [this](const std::vector<CustomI2cEntry>& entries, std::string* error) {
        return UpdateSettingsFile(
            m_settingsPath,
            [&](platform::ProfileFile& file) { StoreCustomI2cSection(entries, &file); }, error);
      }) {}

I2cCustomForm I2cCustomModel::Open() {
  I2cCustomForm form;
  form.capacityIndex = 0;
  CapacityChanged(&form);
  platform::ProfileFile settings;
  settings.Load(m_settingsPath);
  m_list.Reset(LoadCustomI2cEntries(settings));
  if (!Entries().empty())
    ShowEntry(0, &form);
  else
    form.deviceAddress = FormatHexField(0xA0);
  return form;
}

void I2cCustomModel::CapacityChanged(I2cCustomForm* form) {
  form->pageSizeIndex = PageSizeChoices(form->Capacity()).empty() ? -1 : 0;
  form->addressTypeIndex = 0;
}

void I2cCustomModel::ShowEntry(int index, I2cCustomForm* form) const {
  if (index < 0 || index >= static_cast<int>(Entries().size())) return;
  const CustomI2cEntry& entry = Entries()[index];
  form->name = entry.entryName;
  const int capacity = MemorySizeIndexOf(entry.memorySize);
  if (capacity >= 0) {
    form->capacityIndex = capacity;
    CapacityChanged(form);
  }
  const std::vector<int> sizes = PageSizeChoices(form->Capacity());
  for (std::size_t i = 0; i < sizes.size(); ++i)
    if (sizes[i] == entry.pageSize) form->pageSizeIndex = static_cast<int>(i);
  form->deviceAddress = FormatHexField(entry.deviceAddress);
  if (entry.addressType >= 1 && entry.addressType <= kI2cAddressTypeCount)
    form->addressTypeIndex = entry.addressType - 1;
}

bool I2cCustomModel::Save(I2cCustomForm* form) {
  return m_list.Save(&form->name, [&](const std::string& name) {
    return CustomI2cEntry{name, form->Capacity(), form->PageSize(),
                          HexFieldValue(form->deviceAddress), form->AddressType(), {}};
  });
}

bool I2cCustomModel::Delete(I2cCustomForm* form) { return m_list.Delete(&form->name); }

bool I2cCustomModel::Accept(const I2cCustomForm& form, ProgramState* state) {
  std::string name;
  if (!m_list.TakeName(form.name, &name)) return false;
  MemoryDevice& device = state->m_customI2cDevice;
  device = MemoryDevice();
  device.name = name;
  device.deviceAddress = HexFieldValue(form.deviceAddress);
  device.bitWidth = 8;
  device.memorySize = form.Capacity();
  device.pageSize = form.PageSize();
  device.addressType = form.AddressType();
  return true;
}

}  // namespace chipwright
