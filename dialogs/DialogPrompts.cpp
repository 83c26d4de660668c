// SPDX-License-Identifier: MIT
#include "platform/Language.h"
#include "dialogs/DialogPrompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QString>

namespace chipwright {

namespace {

// The filters of the file dialogs with the format each names; the last, all files, leaves
// the format to the file's extension.
struct FileFilter {
  const char* text;
  const char* format;
};
constexpr FileFilter kImageFilters[] = {
    {"BinFile (*.bin)", "bin"},
    {"Intel HEX (*.hex *.ihex *.ihx)", "ihex"},
    {"S-record (*.srec *.s19 *.s28 *.s37 *.mot)", "srec"},
    {N_("すべてのファイル (*)"), ""},
};

QString FilterList() {
  QStringList filters;
  for (const FileFilter& filter : kImageFilters) filters << QString::fromUtf8(platform::Tr(filter.text));
  return filters.join(QStringLiteral(";;"));
}

std::string FormatOfFilter(const QString& chosen) {
  for (const FileFilter& filter : kImageFilters)
    if (chosen == QString::fromUtf8(platform::Tr(filter.text))) return filter.format;
  return {};
}

class QtDialogPrompts : public DialogPrompts {
 public:
  std::string ChooseFileToOpen(QWidget* parent, std::string* format) override {
    QString filter;
    QString path = QFileDialog::getOpenFileName(parent, QString(), QStringLiteral("."),
                                                FilterList(), &filter);
    *format = FormatOfFilter(filter);
    return path.toStdString();
  }
  std::string ChooseFileToSave(QWidget* parent, std::string* format) override {
    QString filter;
    QString path = QFileDialog::getSaveFileName(parent, QString(), QStringLiteral("."),
                                                FilterList(), &filter);
    *format = FormatOfFilter(filter);
    return path.toStdString();
  }
  bool AskText(QWidget* parent, const std::string& caption, const std::string& label,
               std::string* text) override {
    bool ok = false;
    QString answer = QInputDialog::getText(parent, QString::fromStdString(caption),
                                           QString::fromStdString(label), QLineEdit::Normal,
                                           QString::fromStdString(*text), &ok);
    if (ok) *text = answer.toStdString();
    return ok;
  }
};

QMessageBox::Icon IconOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation:
      return QMessageBox::Information;
    case MessageIcon::kWarning:
      return QMessageBox::Warning;
    case MessageIcon::kError:
      return QMessageBox::Critical;
    case MessageIcon::kQuestion:
      return QMessageBox::Question;
    case MessageIcon::kNone:
      break;
  }
  // Reached for kNone, and for a value outside the enumeration.
  return QMessageBox::NoIcon;
}

class QtMessageBoxes : public UserInterface {
 public:
  explicit QtMessageBoxes(QWidget* parent) : m_parent(parent) {}
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override {
    QMessageBox box(IconOf(icon), QString::fromStdString(caption), ShownText(text), QMessageBox::Ok,
                    m_parent);
    box.exec();
  }
  bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override {
    QMessageBox box(IconOf(icon), QString::fromStdString(caption), ShownText(text),
                    QMessageBox::Yes | QMessageBox::No, m_parent);
    // Pressing Enter at once therefore declines, which matters for questions about overwriting or
    // deleting.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  }
  // Message boxes have no status line or progress bar, so these calls are accepted and ignored.
  void SetStatusText(const std::string&) override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPosition(int) override {}

 private:
  // Not owned; it has to outlive this object, since each box is opened on it.
  QWidget* m_parent;
};

}  // namespace

QString ShownText(const std::string& text) {
  QString shown = QString::fromStdString(text);
  // Both "a\r\r\nb" and "a\r\nb" come out as "a\nb".
  shown.replace(QStringLiteral("\r\r\n"), QStringLiteral("\n"));
  shown.remove(QLatin1Char('\r'));
  return shown;
}

std::unique_ptr<DialogPrompts> MakeQtDialogPrompts() { return std::make_unique<QtDialogPrompts>(); }

std::unique_ptr<UserInterface> MakeQtMessageBoxes(QWidget* parent) {
  return std::make_unique<QtMessageBoxes>(parent);
}

}  // namespace chipwright
