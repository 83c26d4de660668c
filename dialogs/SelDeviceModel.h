// SPDX-License-Identifier: MIT
// The rules of the device selection dialog without the dialog: the manufacturer list of an
// interface with the custom-parameters entry at its end, the part lists, the preselection,
// OK, and a filter that narrows both lists to the parts whose names contain what the user
// typed. The lists hold database indices, so a choice made in a narrowed list is still
// handed back as the database's manufacturer and part numbers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Language.h"
#include "model/DeviceDatabase.h"

namespace chipwright {

inline constexpr const char* kSpiSelectionTitle = N_("EEPROM SPIデバイス選択");
inline constexpr const char* kI2cSelectionTitle = N_("EEPROM I2Cデバイス選択");
inline constexpr const char* kCustomParametersEntry = "(Custom parameters)";
inline constexpr const char* kChoosePartMessage = N_("デバイスの型番を選択してください。");

// Results of the dialog.
inline constexpr int kSelectionChosen = 1;
inline constexpr int kSelectionCancelled = 2;
inline constexpr int kSelectionCustom = 999;

class SelDeviceModel {
 public:
  SelDeviceModel(const DeviceDatabase& database, InterfaceKind interfaceKind);

  // The manufacturer list: database indices in order, then kCustomEntry. With a filter,
  // only manufacturers with a matching part (the custom entry always stays).
  static constexpr int kCustomEntry = -1;
  std::vector<int> Manufacturers() const;
  std::string ManufacturerText(int manufacturer) const;  // the custom entry's text for kCustomEntry
  // The part list of a manufacturer: part indices in database order, narrowed by the filter.
  std::vector<int> Parts(int manufacturer) const;
  std::string PartText(int manufacturer, int part) const;

  // Case-insensitive text the part names must contain; empty shows everything.
  void SetFilter(std::string_view filter) { m_filter = std::string(filter); }
  const std::string& Filter() const { return m_filter; }
  // Only these parts (manufacturer, part), such as the parts of an identification.
  void RestrictTo(std::vector<std::pair<int, int>> parts) {
    m_only = std::move(parts);
    m_restricted = true;
  }

  // The selection at opening: a manufacturer below 0 becomes (0, 0); a part that the
  // manufacturer's list does not hold is -1 (no part selected).
  struct Selection {
    int manufacturer = 0;
    int part = -1;
  };
  Selection Preselect(int manufacturer, int part) const;
  // After a manufacturer was chosen: its first part, or -1 for an empty list.
  int FirstPart(int manufacturer) const;

 private:
  bool Matches(int manufacturer, int part) const;

  const DeviceDatabase& m_database;
  InterfaceKind m_interface;
  std::string m_filter;
  bool m_restricted = false;
  std::vector<std::pair<int, int>> m_only;
};

}  // namespace chipwright
