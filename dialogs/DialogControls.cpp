// SPDX-License-Identifier: MIT
#include "dialogs/DialogControls.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>

#include "dialogs/HexByteField.h"

namespace chipwright {

QLineEdit* MakeHexByteField(int id, QWidget* parent, int maxLength) {
  auto* field = Named(new QLineEdit(parent), id);
  field->setMaxLength(maxLength);
  field->setFixedWidth(field->fontMetrics().horizontalAdvance(QString(maxLength + 1, QLatin1Char('W'))) + 8);
  QObject::connect(field, &QLineEdit::textEdited, field, [field, maxLength](const QString& typed) {
    const QString kept = Text(FilterHexFieldText(Text(typed), static_cast<std::size_t>(maxLength)));
    if (kept == typed) return;
    // setText moves the cursor to the end, so its place is worked out first: with one character
    // dropped and the cursor at 4, it returns to 3.
    const int cursor = field->cursorPosition() - static_cast<int>(typed.size() - kept.size());
    field->setText(kept);
    field->setCursorPosition(std::max(0, cursor));
  });
  return field;
}

QComboBox* MakeNameField(int id, QWidget* parent) {
  auto* field = Named(new QComboBox(parent), id);
  field->setEditable(true);
  field->setInsertPolicy(QComboBox::NoInsert);
  field->setMinimumContentsLength(20);
  return field;
}

QComboBox* MakeList(int id, const std::vector<std::string>& texts, QWidget* parent) {
  auto* list = Named(new QComboBox(parent), id);
  RefillList(list, texts);
  return list;
}

void RefillList(QComboBox* list, const std::vector<std::string>& texts) {
  // The former blocking state is restored, so a caller that had already blocked the signals keeps
  // them blocked.
  const bool blocked = list->blockSignals(true);
  list->clear();
  for (const std::string& text : texts) list->addItem(Text(text));
  list->blockSignals(blocked);
}

QHBoxLayout* MakeEntryButtonRow(QDialog* dialog, QPushButton* save, QPushButton* remove,
                                const QString& cancelCaption) {
  auto* buttons = new QDialogButtonBox(dialog);
  Named(buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole), 1)->setDefault(true);
  Named(buttons->addButton(cancelCaption, QDialogButtonBox::RejectRole), 2);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addWidget(save);
  row->addWidget(remove);
  row->addStretch();
  row->addWidget(buttons);
  return row;
}

}  // namespace chipwright
