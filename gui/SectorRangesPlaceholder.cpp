#include "gui/SectorRangesPlaceholder.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include "model/DeviceDatabase.h"

namespace chipwright {

SectorRangeSource::Choice SectorDialogRanges::ChooseRanges(std::vector<SectorRange>* ranges) {
  QDialog dialog(m_parent);
  dialog.setObjectName("149");
  dialog.setWindowTitle("セクタ設定");
  auto* start = new QLineEdit(&dialog);
  start->setObjectName("1039");
  start->setMaxLength(9);
  auto* end = new QLineEdit(&dialog);
  end->setObjectName("1040");
  end->setMaxLength(9);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* form = new QFormLayout(&dialog);
  form->addRow("開始アドレス:", start);
  form->addRow("終了アドレス:", end);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return Choice::kCancel;
  ranges->clear();
  if (!start->text().trimmed().isEmpty() && !end->text().trimmed().isEmpty()) {
    ranges->push_back({static_cast<uint32_t>(ParseNumber(start->text().toStdString())),
                       static_cast<uint32_t>(ParseNumber(end->text().toStdString()))});
  }
  return Choice::kOk;
}

}  // namespace chipwright
