// SPDX-License-Identifier: MIT
// The rules of the I2C custom device dialog without the dialog: the controls at opening and
// for a chosen entry, and what save, delete and OK do with "I2CCustomDevice" and with the
// main window's custom I2C part. Messages of the dialog are those of the SPI one.
#pragma once

#include <string>
#include <vector>

#include "dialogs/CustomEntryList.h"
#include "model/CustomParts.h"
#include "model/ProgramState.h"
#include "model/UserInterface.h"

namespace chipwright {

struct I2cCustomForm {
  std::string name;            // 1069
  int capacityIndex = 0;       // 1070, into kMemorySizeTable
  int pageSizeIndex = 0;       // 1071, into PageSizeChoices(capacity)
  std::string deviceAddress;   // 1050, a hex byte field
  int addressTypeIndex = 0;    // 1062: address type 1 + index (1 … 7)

  int Capacity() const { return MemorySizeOfIndex(capacityIndex); }
  int PageSize() const { return PageSizeOfIndex(Capacity(), pageSizeIndex); }
  int AddressType() const { return addressTypeIndex + 1; }
};

class I2cCustomModel {
 public:
  I2cCustomModel(std::string settingsPath, UserInterface& ui);

  I2cCustomForm Open();
  const std::vector<CustomI2cEntry>& Entries() const { return m_list.Entries(); }

  static void CapacityChanged(I2cCustomForm* form);
  void ShowEntry(int index, I2cCustomForm* form) const;
  bool Save(I2cCustomForm* form);
  bool Delete(I2cCustomForm* form);
  bool Accept(const I2cCustomForm& form, ProgramState* state);

 private:
  std::string m_settingsPath;
  CustomEntryList<CustomI2cEntry> m_list;
};

}  // namespace chipwright
