// SPDX-License-Identifier: MIT
// CI2CCustomDlg: describing an I2C EEPROM that is not in the device database, keeping such
// descriptions in "I2CCustomDevice", and handing the shown one to the main window on OK.
#pragma once

#include <QDialog>

#include "dialogs/I2cCustomModel.h"

class QComboBox;
class QLineEdit;

namespace chipwright {

class CI2CCustomDlg : public QDialog {
  Q_OBJECT

 public:
  // On OK m_customI2cDevice of state is written.
  CI2CCustomDlg(ProgramState& state, UserInterface& ui, QWidget* parent = nullptr);

  void accept() override;

 private:
  I2cCustomForm ReadForm() const;
  void ShowForm(const I2cCustomForm& form);
  void RefillNames(const std::string& name);
  // The device address field rewritten as the byte it stands for ("%02Xh").
  void ShowKeptAddress();

  ProgramState& m_state;
  I2cCustomModel m_model;
  QComboBox* m_name;
  QComboBox* m_capacity;
  QComboBox* m_pageSize;
  QLineEdit* m_deviceAddress;
  QComboBox* m_addressType;
};

}  // namespace chipwright
