// SPDX-License-Identifier: MIT
// CSPICustomDlg: describing an SPI part that is not in the device database, keeping such
// descriptions in "SPICustomDevice", and handing the shown one to the main window on OK.
// The rules are SpiCustomModel's; this class maps its form to the controls and back.
#pragma once

#include <QDialog>
#include <array>

#include "dialogs/SpiCustomModel.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;

namespace chipwright {

class CSPICustomDlg : public QDialog {
  Q_OBJECT

 public:
  // On OK the custom SPI part of state (m_customSpiDevice and its sets) is written.
  CSPICustomDlg(ProgramState& state, UserInterface& ui, QWidget* parent = nullptr);

  void accept() override;

 private:
  QGroupBox* BuildEraseBox();
  QGroupBox* BuildDualQuadBox();
  QGroupBox* BuildWriteMethodBox();
  SpiCustomForm ReadForm() const;
  void ShowForm(const SpiCustomForm& form);
  void ApplyEnabling();
  void RefillNames(const std::string& name);
  void CapacityChosen();
  void EntryChosen(int index);
  void Save();
  void Delete();

  ProgramState& m_state;
  SpiCustomModel m_model;
  QComboBox* m_name;
  QComboBox* m_capacity;
  QComboBox* m_pageSize;
  QComboBox* m_addressType;
  std::array<QLineEdit*, 6> m_instructions{};
  QCheckBox* m_flash;
  QWidget* m_eraseGroup;
  std::array<QLineEdit*, 4> m_eraseOpcodes{};
  std::array<QComboBox*, 3> m_eraseSizes{};
  QCheckBox* m_dualQuad;
  QWidget* m_dualQuadGroup;
  std::array<QLineEdit*, 4> m_dualQuadOpcodes{};
  std::array<QLineEdit*, 4> m_dummyCounts{};
  QComboBox* m_enableMethod;
  QComboBox* m_disableMethod;
  std::array<QLineEdit*, 2> m_enableOperands{};
  std::array<QLineEdit*, 2> m_disableOperands{};
  QWidget* m_writeMethodGroup;
  // AAI, EWSR, PowerUpBP, PowerUpLock.
  std::array<QCheckBox*, 4> m_writeMethod{};
  // The shown entry's "WriteMethod" text, which no control holds.
  std::string m_keptWriteMethod;
};

}  // namespace chipwright
