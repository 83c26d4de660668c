// SPDX-License-Identifier: MIT
// The questions the dialogs ask besides message boxes: which file to open or save, and a
// line of text. The window uses the Qt dialogs; tests give their own answers.
#pragma once

#include <memory>
#include <string>

#include "model/UserInterface.h"

class QString;
class QWidget;

namespace chipwright {

class DialogPrompts {
 public:
  virtual ~DialogPrompts() = default;
  // An existing file to read; empty when the user cancels. *format is the image format the
  // user chose in the dialog ("bin", "ihex" or "srec"), or empty for "by the extension".
  virtual std::string ChooseFileToOpen(QWidget* parent, std::string* format) = 0;
  // A file to write (an existing one confirmed by the user); empty when the user cancels.
  // *format as for ChooseFileToOpen.
  virtual std::string ChooseFileToSave(QWidget* parent, std::string* format) = 0;
  // One line of text, starting from *text; false when the user cancels.
  virtual bool AskText(QWidget* parent, const std::string& caption, const std::string& label,
                       std::string* text) = 0;
};

// The Qt file dialogs (filters for raw binary, Intel HEX, S-records and all files, starting in
// the current folder; the chosen filter names the format) and a one-line input dialog.
std::unique_ptr<DialogPrompts> MakeQtDialogPrompts();

// Message boxes of the dialogs through QMessageBox, for a dialog used without the main
// window's user interface. Questions default to No. The line breaks "\r\r\n" of the texts
// are shown as one line break.
std::unique_ptr<UserInterface> MakeQtMessageBoxes(QWidget* parent);
// A box text as a box shows it: the line breaks "\r\r\n" of the texts as one line break.
QString ShownText(const std::string& text);

}  // namespace chipwright
