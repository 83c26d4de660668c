// SPDX-License-Identifier: MIT
#include "dialogs/I2cCustomDlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"

namespace chipwright {

CI2CCustomDlg::CI2CCustomDlg(ProgramState& state, UserInterface& ui, QWidget* parent)
    : QDialog(parent), m_state(state), m_model(state.m_settingsPath, ui) {
  setObjectName(QStringLiteral("135"));
  setWindowTitle(tr("I2C EEPROM カスタム設定"));
  m_name = MakeNameField(1069, this);
  m_capacity = MakeList(1070, CapacityTexts(), this);
  m_pageSize = MakeList(1071, {}, this);
  m_deviceAddress = MakeHexByteField(1050, this);
  m_addressType = MakeList(1062, {"1", "2", "3", "4", "5", "6", "7"}, this);

  auto* form = new QFormLayout;
  form->addRow(tr("カスタム名:"), m_name);
  form->addRow(tr("容量:"), m_capacity);
  form->addRow(tr("ページサイズ:"), m_pageSize);
  form->addRow(tr("デバイスアドレス:"), m_deviceAddress);
  form->addRow(tr("アドレス指定:"), m_addressType);

  auto* save = Named(new QPushButton(tr("保存"), this), 1003);
  auto* remove = Named(new QPushButton(tr("削除"), this), 1072);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(MakeEntryButtonRow(this, save, remove, tr("キャンセル")));

  const I2cCustomForm opened = m_model.Open();
  RefillNames(opened.name);
  ShowForm(opened);

  connect(m_capacity, qOverload<int>(&QComboBox::activated), this, [this] {
    I2cCustomForm changed = ReadForm();
    I2cCustomModel::CapacityChanged(&changed);
    ShowForm(changed);
  });
  connect(m_name, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    I2cCustomForm chosen = ReadForm();
    m_model.ShowEntry(index, &chosen);
    ShowForm(chosen);
  });
  // The field shows the address as it will be kept: "a0" is decimal and becomes "00h" as
  // soon as the field is left, not only in the settings file.
  connect(m_deviceAddress, &QLineEdit::editingFinished, this, &CI2CCustomDlg::ShowKeptAddress);
  connect(save, &QPushButton::clicked, this, [this] {
    ShowKeptAddress();
    I2cCustomForm kept = ReadForm();
    if (m_model.Save(&kept)) RefillNames(kept.name);
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    I2cCustomForm kept = ReadForm();
    if (m_model.Delete(&kept)) RefillNames(kept.name);
  });
}

I2cCustomForm CI2CCustomDlg::ReadForm() const {
  I2cCustomForm form;
  CustomPartFields{m_name, m_capacity, m_pageSize, m_addressType}.Read(&form);
  form.deviceAddress = Text(m_deviceAddress->text());
  return form;
}

void CI2CCustomDlg::ShowForm(const I2cCustomForm& form) {
  CustomPartFields{m_name, m_capacity, m_pageSize, m_addressType}.Show(form);
  m_deviceAddress->setText(Text(form.deviceAddress));
}

void CI2CCustomDlg::RefillNames(const std::string& name) {
  RefillNameField(m_name, m_model.Entries(), name);
}

void CI2CCustomDlg::ShowKeptAddress() {
  const std::string kept = FormatHexField(HexFieldValue(Text(m_deviceAddress->text())));
  if (m_deviceAddress->text() != Text(kept)) m_deviceAddress->setText(Text(kept));
}

void CI2CCustomDlg::accept() {
  ShowKeptAddress();
  if (m_model.Accept(ReadForm(), &m_state)) QDialog::accept();
}

}  // namespace chipwright
