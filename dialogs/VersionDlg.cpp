// SPDX-License-Identifier: MIT
#include "platform/Language.h"
#include "dialogs/VersionDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"

namespace chipwright {

CVersionDlg::CVersionDlg(const VersionTexts& texts, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("133"));
  setWindowTitle(QString::fromUtf8(platform::Tr(kVersionDialogCaption)));
  auto* icon = Named(new QLabel(this), 141);
  const QIcon programIcon = QApplication::windowIcon().isNull()
                                ? style()->standardIcon(QStyle::SP_ComputerIcon)
                                : QApplication::windowIcon();
  icon->setPixmap(programIcon.pixmap(48, 48));
  auto* lines = new QVBoxLayout;
  for (auto [id, text] : {std::pair{1075, &texts.description}, std::pair{1076, &texts.version},
                          std::pair{1077, &texts.legal}}) {
    auto* label = Named(new QLabel(Text(*text), this), id);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(label);
  }
  auto* libraries = new QLabel(Text(texts.libraries), this);
  libraries->setObjectName(QStringLiteral("libraries"));
  libraries->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lines->addSpacing(6);
  lines->addWidget(libraries);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(lines, 1);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = Named(buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole), 1);
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &CVersionDlg::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);
}

}  // namespace chipwright
