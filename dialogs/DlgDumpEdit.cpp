// SPDX-License-Identifier: MIT
#include "platform/Language.h"
#include "dialogs/DlgDumpEdit.h"

#include <sys/stat.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

#include "dialogs/DumpView.h"
#include "model/ImageFiles.h"

namespace chipwright {

namespace {

// The wait cursor for the length of a scope.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

struct EditorButton {
  int id;
  const char* caption;
};

// The editor's own buttons stay disabled; the main window's menu reaches their commands.
// Their captions are English in every language, as they have always been.
constexpr EditorButton kButtons[] = {
    {1002, "WRITE Data to RAM"},  {1003, "READ Data from RAM"}, {1004, "Load Data (<=FILE)"},
    {1005, "Save Data (=>FILE)"}, {1006, "Clear all [FFh]"},
};

}  // namespace

CDlgDumpEdit::CDlgDumpEdit(QWidget* parent, UserInterface* boxes)
    : QWidget(parent), m_boxes(boxes) {
  setObjectName(QStringLiteral("130"));
  m_view = new DumpView(&m_model, this);
  m_view->setObjectName(QStringLiteral("1001"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_view, 1);
  auto* buttonRow = new QHBoxLayout;
  for (const EditorButton& item : kButtons) {
    auto* button = new QPushButton(QString::fromUtf8(item.caption), this);
    button->setObjectName(QString::number(item.id));
    button->setEnabled(false);
    button->setFocusPolicy(Qt::NoFocus);
    buttonRow->addWidget(button);
    m_buttons.push_back(button);
  }
  layout->addLayout(buttonRow);

  // The view only asks for these commands; the prompts and the model changes happen here.
  connect(m_view, &DumpView::goToRequested, this, &CDlgDumpEdit::GoToAddress);
  connect(m_view, &DumpView::findRequested, this, &CDlgDumpEdit::Find);
  connect(m_view, &DumpView::findNextRequested, this, &CDlgDumpEdit::FindNext);

  m_model.ResetBuffer(kDumpInitialSize);
  m_view->Rebuild();
  // Giving the editor the focus puts it on the view, so that keys reach the dump.
  setFocusProxy(m_view);
}

CDlgDumpEdit::~CDlgDumpEdit() = default;

UserInterface& CDlgDumpEdit::Boxes() {
  if (m_boxes) return *m_boxes;
  // Made on first use and kept. Boxes given later through SetMessageBoxes still take precedence,
  // because m_boxes is tested first.
  if (!m_ownBoxes) m_ownBoxes = MakeQtMessageBoxes(this);
  return *m_ownBoxes;
}

DialogPrompts& CDlgDumpEdit::Prompts() {
  if (m_prompts) return *m_prompts;
  if (!m_ownPrompts) m_ownPrompts = MakeQtDialogPrompts();
  return *m_ownPrompts;
}

void CDlgDumpEdit::ResetBuffer() {
  WaitCursor wait;
  m_model.ResetBuffer(m_bufferSize);
  m_view->setEnabled(false);
  RebuildView();
  m_view->setEnabled(true);
  m_view->setFocus();
}

void CDlgDumpEdit::RefreshView() {
  m_model.Refresh();
  m_view->Rebuild();
}

void CDlgDumpEdit::RebuildView() {
  WaitCursor wait;
  RefreshView();
}

void CDlgDumpEdit::ShowFileError(const char* format, const std::string& path,
                                 const std::string& why) {
  Boxes().ShowMessage(FillFormat(platform::Tr(format), path) + "\r\r\n" + platform::Tr(kReasonPrefix) + why, kProgramCaption,
                      MessageIcon::kWarning);
  m_view->setFocus();
}

bool CDlgDumpEdit::LoadFile() {
  std::string chosenFormat;
  std::string path = Prompts().ChooseFileToOpen(this, &chosenFormat);
  if (path.empty()) return false;
  return LoadPath(path, chosenFormat);
}

bool CDlgDumpEdit::LoadPath(const std::string& path, const std::string& chosenFormat) {
  WaitCursor wait;
  ImageFileFormat format;
  EditorImageFormat(path, chosenFormat, &format);
  const uint32_t size = static_cast<uint32_t>(m_model.Size());
  LoadedImage loaded;
  std::string error;
  if (!LoadImageFile(path, format, 0, size, &loaded, &error)) {
    struct stat info {};
    if (format.format == ImageFormat::kBinary && ::stat(path.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > size) {
      error = QString::fromUtf8(platform::Tr(kTooLargeFormat))
                  .arg(QLocale::c().toString(static_cast<qulonglong>(info.st_size)),
                       QLocale::c().toString(static_cast<qulonglong>(size)))
                  .toStdString();
    }
    ShowFileError(kLoadFailedFormat, path, error);
    return false;
  }
  const bool yes = Boxes().AskYesNo(FillFormat(platform::Tr(kLoadQuestionFormat), path), kProgramCaption,
                                    MessageIcon::kQuestion);
  m_view->setFocus();
  if (!yes) return false;
  // A binary file stands for the image's first bytes only; a text file for every address.
  const std::size_t bytes = format.format == ImageFormat::kBinary
                                ? static_cast<std::size_t>(loaded.fileBytes)
                                : loaded.bytes.size();
  m_model.LoadBytes(loaded.bytes.data(), bytes);
  m_view->Rebuild();
  emit imageFileUsed(QString::fromStdString(path));
  return true;
}

bool CDlgDumpEdit::SaveFile() {
  std::string chosenFormat;
  std::string chosen = Prompts().ChooseFileToSave(this, &chosenFormat);
  if (chosen.empty()) return false;
  ImageFileFormat format;
  EditorImageFormat(chosen, chosenFormat, &format);
  const std::string path = SavePathFor(chosen, format.format);
  WaitCursor wait;
  std::string error;
  if (!SaveImageFile(path, format, 0,
                     std::vector<uint8_t>(m_model.Data(), m_model.Data() + m_model.Size()),
                     &error)) {
    ShowFileError(kSaveFailedFormat, path, error);
    return false;
  }
  m_model.MarkSaved();
  const char* saved = format.format == ImageFormat::kIntelHex  ? kSavedHexFormat
                      : format.format == ImageFormat::kSRecord ? kSavedSRecordFormat
                                                               : kSavedFormat;
  Boxes().ShowMessage(FillFormat(platform::Tr(saved), path), kProgramCaption, MessageIcon::kInformation);
  m_view->setFocus();
  emit imageFileUsed(QString::fromStdString(path));
  return true;
}

void CDlgDumpEdit::ShowCursorFound(int64_t at) {
  // Has to be read before the cursor moves; afterwards the row it left is no longer known.
  int64_t previousRow = m_model.CursorRow();
  m_model.MoveCursorTo(at);
  m_view->CursorMoved(previousRow);
  m_view->setFocus();
}

void CDlgDumpEdit::GoToAddress() {
  char current[16];
  std::snprintf(current, sizeof current, "%Xh", static_cast<unsigned>(m_model.CursorByte()));
  std::string text = current;
  if (!Prompts().AskText(this, platform::Tr(kGoToCaption), platform::Tr(kGoToLabel), &text)) return;
  int64_t address = 0;
  if (!ParseDumpAddress(text, &address)) {
    Boxes().ShowMessage(kGoToInvalid, kProgramCaption, MessageIcon::kWarning);
    return;
  }
  if (address > m_model.LastIndex()) {
    Boxes().ShowMessage(kGoToOutside, kProgramCaption, MessageIcon::kWarning);
    return;
  }
  ShowCursorFound(address);
}

void CDlgDumpEdit::Find() {
  std::string text = m_lastPatternText;
  if (!Prompts().AskText(this, platform::Tr(kFindCaption), platform::Tr(kFindLabel), &text)) return;
  std::vector<uint8_t> pattern;
  if (!ParseBytePattern(text, &pattern)) {
    Boxes().ShowMessage(kFindInvalid, kProgramCaption, MessageIcon::kWarning);
    return;
  }
  m_lastPattern = pattern;
  m_lastPatternText = text;
  FindNext();
}

void CDlgDumpEdit::FindNext() {
  // Find calls back here only with a non-empty pattern stored, so the two functions cannot call
  // each other endlessly.
  if (m_lastPattern.empty()) {
    Find();
    return;
  }
  // Starting one byte on makes a repeated search advance. The search wraps round, so a sole
  // occurrence under the cursor is found again.
  int64_t at = m_model.Find(m_lastPattern, static_cast<int64_t>(m_model.CursorByte()) + 1);
  if (at < 0) {
    Boxes().ShowMessage(kFindNotFound, kProgramCaption, MessageIcon::kInformation);
    return;
  }
  ShowCursorFound(at);
}

}  // namespace chipwright
