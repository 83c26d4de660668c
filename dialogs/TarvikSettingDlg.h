// SPDX-License-Identifier: MIT
// CTarvikSettingDlg: the adapter model, the I2C and SPI clocks, intervals and modes, the
// automatic erase and the target supply. The ranges and corrections are those of
// TarvikSettingModel; values() holds the result after OK.
#pragma once

#include <QDialog>

#include "dialogs/TarvikSettingModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;

namespace chipwright {

class NumberSpinField;

class CTarvikSettingDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CTarvikSettingDlg(const AdapterSettingValues& values, QWidget* parent = nullptr);

  const AdapterSettingValues& values() const { return m_values; }
  void accept() override;

 private:
  AdapterSettingForm ReadForm() const;
  void ShowForm(const AdapterSettingForm& form);
  void InstrumentClicked(Instrument instrument);

  AdapterSettingValues m_values;
  AdapterSettingForm m_form;  // what the controls cannot hold themselves: ranges, labels
  QRadioButton* m_legacy;
  QRadioButton* m_tarvik2;
  QLabel* m_i2cLabel;
  QLabel* m_spiLabel;
  NumberSpinField* m_i2cFrequency;
  NumberSpinField* m_i2cInterval;
  NumberSpinField* m_spiFrequency;
  NumberSpinField* m_spiInterval;
  QComboBox* m_i2cMode;
  QComboBox* m_spiMode;
  QCheckBox* m_autoErase;
  QRadioButton* m_voltage[4];  // 3.3 V, 5 V, 1.8 V, 2.5 V
  QCheckBox* m_supply;
};

}  // namespace chipwright
