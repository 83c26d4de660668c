// SPDX-License-Identifier: MIT
// Small pieces the Qt dialogs share: a hex byte field that keeps only what such a field
// accepts, a drop-down list filled from texts, a control named after its id, and the fields
// and buttons both custom-part dialogs have.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QString>

#include <string>
#include <vector>

#include "dialogs/CustomEntryList.h"
#include "dialogs/HexByteField.h"

class QDialog;
class QHBoxLayout;
class QPushButton;

namespace chipwright {

// A field of at most maxLength characters that keeps 0-9, A-F (a-f upper-cased) and h/H.
QLineEdit* MakeHexByteField(int id, QWidget* parent, int maxLength = kHexFieldMaxLength);
// The custom name field of the custom-part dialogs: a list of the kept names that also
// takes a name typed in.
QComboBox* MakeNameField(int id, QWidget* parent);
// Fills it with the kept entries' names and shows text in its field.
template <typename Entry>
void RefillNameField(QComboBox* field, const std::vector<Entry>& entries, const std::string& text) {
  const bool blocked = field->blockSignals(true);
  field->clear();
  for (const Entry& entry : entries) field->addItem(QString::fromStdString(entry.entryName));
  field->setEditText(QString::fromStdString(text));
  field->blockSignals(blocked);
}
// A drop-down list of the texts.
QComboBox* MakeList(int id, const std::vector<std::string>& texts, QWidget* parent);
void RefillList(QComboBox* list, const std::vector<std::string>& texts);

template <typename Widget>
Widget* Named(Widget* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

inline QString Text(const std::string& text) { return QString::fromStdString(text); }
inline std::string Text(const QString& text) { return text.toStdString(); }

// The fields a custom-part dialog begins with, mapped to the same members of its form (the
// I2C and the SPI form alike): the kept name, the capacity, the page sizes that capacity
// offers, and the address type.
struct CustomPartFields {
  QComboBox* name = nullptr;
  QComboBox* capacity = nullptr;
  QComboBox* pageSize = nullptr;
  QComboBox* addressType = nullptr;

  template <typename Form>
  void Read(Form* form) const {
    form->name = Text(name->currentText());
    form->capacityIndex = capacity->currentIndex();
    form->pageSizeIndex = pageSize->currentIndex();
    form->addressTypeIndex = addressType->currentIndex();
  }
  template <typename Form>
  void Show(const Form& form) const {
    name->setEditText(Text(form.name));
    capacity->setCurrentIndex(form.capacityIndex);
    RefillList(pageSize, PageSizeTexts(form.Capacity()));
    pageSize->setCurrentIndex(form.pageSizeIndex);
    addressType->setCurrentIndex(form.addressTypeIndex);
  }
};

// The last row of a custom-part dialog: save and delete at the left, OK (id 1, the default
// button) and cancel (id 2) at the right, wired to accept and reject.
QHBoxLayout* MakeEntryButtonRow(QDialog* dialog, QPushButton* save, QPushButton* remove,
                                const QString& cancelCaption);

}  // namespace chipwright
