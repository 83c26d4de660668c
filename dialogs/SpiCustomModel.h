// SPDX-License-Identifier: MIT
// The rules of the SPI custom device dialog without the dialog: what its controls show when
// it opens and when a kept entry is chosen, which controls are enabled, and what save,
// delete and OK do with the entries of "SPICustomDevice" and with the main window's custom
// SPI part. The dialog class maps the form to its controls and back; messages and questions
// go through the user interface.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "dialogs/CustomEntryList.h"
#include "model/CustomParts.h"
#include "model/ProgramState.h"
#include "model/UserInterface.h"

namespace chipwright {

// The erase unit sizes offered for SER, BER1 and BER2, in KB.
inline constexpr std::array<int, 6> kEraseSizeChoicesKb = {2, 4, 8, 16, 32, 64};

// What the controls of the dialog hold. List selections are indices into their lists; the
// hex fields hold their texts.
struct SpiCustomForm {
  std::string name;                       // 1066
  int capacityIndex = 0;                  // 1060, into kMemorySizeTable
  int pageSizeIndex = 0;                  // 1061, into PageSizeChoices(capacity)
  int addressTypeIndex = 0;               // 1067: address type 1 + index
  std::array<std::string, 6> instructions;    // 1059, 1051–1055: READ … WRSR
  bool flash = false;                     // 1101
  std::array<std::string, 4> eraseOpcodes;    // 1109, 1108, 1107, 1102: SER … CER
  std::array<int, 3> eraseSizeIndex = {1, 1, 1};  // 1062–1064, into kEraseSizeChoicesKb
  bool dualQuad = false;                  // 1091
  std::array<std::string, 4> dualQuadOpcodes;  // 1039–1042: DOR, DPP, QOR, QPP
  std::array<std::string, 4> dummyCounts;      // 1043–1046
  int enableMethod = 0;                   // 1088
  std::array<std::string, 2> enableOperands;   // 1090, 1049
  int disableMethod = 0;                  // 1089
  std::array<std::string, 2> disableOperands;  // 1050, 1057
  // The "WriteMethod" key: the four check boxes, and the text the shown entry holds, which
  // is written back as it is while the boxes say what it says.
  WriteMethod writeMethod;
  std::string keptWriteMethod;

  int Capacity() const { return MemorySizeOfIndex(capacityIndex); }
  int PageSize() const { return PageSizeOfIndex(Capacity(), pageSizeIndex); }
  int AddressType() const { return addressTypeIndex + 1; }
};

// Which groups of controls are enabled.
struct SpiCustomEnabling {
  bool eraseGroup = false;      // "INST", "SIZE", SER … CER and the three size lists
  bool dualQuadGroup = false;   // DOR … QPP, DUMMY, the two method lists and their labels
  bool enableOperand1 = false, enableOperand2 = false;    // 1090, 1049
  bool disableOperand1 = false, disableOperand2 = false;  // 1050, 1057
  bool writeMethodGroup = false;  // the write method's check boxes: Flash parts only
};
SpiCustomEnabling SpiCustomEnablingOf(const SpiCustomForm& form);

// How many operands a quad method uses: one for 1 and 3, two for 2, none for 0.
int QuadMethodOperandCount(int method);

class SpiCustomModel {
 public:
  SpiCustomModel(std::string settingsPath, UserInterface& ui);

  // The form at opening: the entries read from the settings file, the first one shown.
  SpiCustomForm Open();
  const std::vector<CustomSpiEntry>& Entries() const { return m_list.Entries(); }

  // A new capacity was chosen: the first page size and address type 1.
  static void CapacityChanged(SpiCustomForm* form);
  // Shows kept entry index (the name list's selection).
  void ShowEntry(int index, SpiCustomForm* form) const;
  // "保存": keeps the form under its name and rewrites the section; true when written.
  bool Save(SpiCustomForm* form);
  // "削除": removes the entry of the form's name and rewrites the section.
  bool Delete(SpiCustomForm* form);
  // OK: hands the shown part to the main window's custom SPI part; false (the dialog stays
  // open) when the name is empty.
  bool Accept(const SpiCustomForm& form, ProgramState* state);

 private:
  std::string m_settingsPath;
  CustomEntryList<CustomSpiEntry> m_list;
};

}  // namespace chipwright
