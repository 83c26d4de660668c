// SPDX-License-Identifier: MIT
// CVersionDlg: the program's description, version and legal line, and the versions of the
// adapter libraries. OK, Enter, Escape and closing all end it.
#pragma once

#include <QDialog>

#include "dialogs/VersionTexts.h"

namespace chipwright {

class CVersionDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CVersionDlg(const VersionTexts& texts, QWidget* parent = nullptr);
};

}  // namespace chipwright
