// SPDX-License-Identifier: MIT
#include "dialogs/SelDeviceDlg.h"

#include <algorithm>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace chipwright {

CSelDeviceDlg::CSelDeviceDlg(const DeviceDatabase& database, InterfaceKind interfaceKind,
                             const std::string& title, int manufacturer, int part,
                             UserInterface& ui, QWidget* parent)
    : QDialog(parent), m_model(database, interfaceKind), m_ui(ui) {
  setObjectName(QStringLiteral("131"));
  setWindowTitle(QString::fromStdString(platform::Tr(title)));
  m_filter = new QLineEdit(this);
  m_filter->setObjectName(QStringLiteral("filter"));
  m_filter->setPlaceholderText(tr("型番の一部を入力して絞り込み"));
  m_filter->setClearButtonEnabled(true);
  m_manufacturers = new QComboBox(this);
  m_manufacturers->setObjectName(QStringLiteral("1008"));
  m_parts = new QComboBox(this);
  m_parts->setObjectName(QStringLiteral("1009"));
  m_parts->setMinimumContentsLength(24);

  auto* form = new QFormLayout;
  form->addRow(tr("絞り込み："), m_filter);
  form->addRow(tr("メーカー："), m_manufacturers);
  form->addRow(tr("型番："), m_parts);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  QPushButton* cancel =
      buttons->addButton(tr("キャンセル"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("2"));
  connect(buttons, &QDialogButtonBox::accepted, this, &CSelDeviceDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CSelDeviceDlg::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);

  const SelDeviceModel::Selection selection = m_model.Preselect(manufacturer, part);
  m_chosenManufacturer = selection.manufacturer;
  FillManufacturers(selection.manufacturer);
  FillParts(selection.manufacturer, selection.part);
  connect(m_manufacturers, qOverload<int>(&QComboBox::activated), this,
          &CSelDeviceDlg::ManufacturerChosen);
  connect(m_filter, &QLineEdit::textChanged, this, &CSelDeviceDlg::FilterChanged);
  m_parts->setFocus();
}

void CSelDeviceDlg::FillManufacturers(int select) {
  m_filling = true;
  m_manufacturers->clear();
  m_manufacturerRows = m_model.Manufacturers();
  int row = -1;
  for (std::size_t i = 0; i < m_manufacturerRows.size(); ++i) {
    m_manufacturers->addItem(QString::fromStdString(m_model.ManufacturerText(m_manufacturerRows[i])));
    if (m_manufacturerRows[i] == select) row = static_cast<int>(i);
  }
  m_manufacturers->setCurrentIndex(row);
  m_filling = false;
}

void CSelDeviceDlg::FillParts(int manufacturer, int select) {
  m_parts->clear();
  m_partRows = m_model.Parts(manufacturer);
  int row = -1;
  for (std::size_t i = 0; i < m_partRows.size(); ++i) {
    m_parts->addItem(QString::fromStdString(m_model.PartText(manufacturer, m_partRows[i])));
    if (m_partRows[i] == select) row = static_cast<int>(i);
  }
  m_parts->setCurrentIndex(row);
}

void CSelDeviceDlg::ManufacturerChosen(int row) {
  if (m_filling || row < 0 || row >= static_cast<int>(m_manufacturerRows.size())) return;
  const int manufacturer = m_manufacturerRows[row];
  if (manufacturer == SelDeviceModel::kCustomEntry) {
    done(kSelectionCustom);
    return;
  }
  m_chosenManufacturer = manufacturer;
  FillParts(manufacturer, m_model.FirstPart(manufacturer));
}

void CSelDeviceDlg::FilterChanged(const QString& text) {
  m_model.SetFilter(text.toStdString());
  const std::vector<int> manufacturers = m_model.Manufacturers();
  int manufacturer = m_chosenManufacturer;
  // The chosen manufacturer stays while it has matching parts; otherwise the first that has.
  if (std::find(manufacturers.begin(), manufacturers.end(), manufacturer) == manufacturers.end())
    manufacturer = manufacturers.front() == SelDeviceModel::kCustomEntry ? -1 : manufacturers.front();
  const int selectedRow = m_parts->currentIndex();
  const int selectedPart =
      selectedRow >= 0 && selectedRow < static_cast<int>(m_partRows.size()) ? m_partRows[selectedRow] : -1;
  FillManufacturers(manufacturer);
  if (manufacturer < 0) {
    m_parts->clear();
    m_partRows.clear();
    return;
  }
  m_chosenManufacturer = manufacturer;
  const std::vector<int> parts = m_model.Parts(manufacturer);
  const bool keep = std::find(parts.begin(), parts.end(), selectedPart) != parts.end();
  FillParts(manufacturer, keep ? selectedPart : m_model.FirstPart(manufacturer));
}

void CSelDeviceDlg::RestrictTo(std::vector<std::pair<int, int>> parts) {
  m_model.RestrictTo(std::move(parts));
  const std::vector<int> manufacturers = m_model.Manufacturers();
  const int manufacturer = manufacturers.front() == SelDeviceModel::kCustomEntry ? -1 : manufacturers.front();
  FillManufacturers(manufacturer);
  m_parts->clear();
  m_partRows.clear();
  if (manufacturer < 0) return;
  m_chosenManufacturer = manufacturer;
  FillParts(manufacturer, m_model.FirstPart(manufacturer));
}

void CSelDeviceDlg::accept() {
  const int row = m_parts->currentIndex();
  if (row < 0 || row >= static_cast<int>(m_partRows.size()) || m_chosenManufacturer < 0) {
    m_ui.ShowMessage(kChoosePartMessage, kProgramCaption, MessageIcon::kWarning);
    return;
  }
  m_chosenPart = m_partRows[row];
  done(kSelectionChosen);
}

void CSelDeviceDlg::reject() { done(kSelectionCancelled); }

}  // namespace chipwright
