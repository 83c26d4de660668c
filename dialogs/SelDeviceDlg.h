// SPDX-License-Identifier: MIT
// CSelDeviceDlg: choosing a database part of one interface by manufacturer and part name,
// or asking for a custom part. exec() returns kSelectionChosen with chosenManufacturer()
// and chosenPart(), kSelectionCancelled, or kSelectionCustom.
#pragma once

#include <QDialog>
#include <vector>

#include "dialogs/SelDeviceModel.h"
#include "model/UserInterface.h"

class QComboBox;
class QLineEdit;

namespace chipwright {

class CSelDeviceDlg : public QDialog {
  Q_OBJECT

 public:
  CSelDeviceDlg(const DeviceDatabase& database, InterfaceKind interfaceKind, const std::string& title,
                int manufacturer, int part, UserInterface& ui, QWidget* parent = nullptr);

  int chosenManufacturer() const { return m_chosenManufacturer; }
  int chosenPart() const { return m_chosenPart; }

  // Narrows the lists to these parts (manufacturer, part) and selects the first of them.
  void RestrictTo(std::vector<std::pair<int, int>> parts);

  void accept() override;
  void reject() override;

 private:
  void FillManufacturers(int select);
  void FillParts(int manufacturer, int select);
  void ManufacturerChosen(int row);
  void FilterChanged(const QString& text);

  SelDeviceModel m_model;
  UserInterface& m_ui;
  QLineEdit* m_filter;
  QComboBox* m_manufacturers;
  QComboBox* m_parts;
  std::vector<int> m_manufacturerRows;  // database index (or the custom entry) of each row
  std::vector<int> m_partRows;          // part index of each row
  int m_chosenManufacturer = 0;
  int m_chosenPart = 0;
  bool m_filling = false;
};

}  // namespace chipwright
