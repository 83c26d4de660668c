// SPDX-License-Identifier: MIT
// The hex dump editor that owns the image: a dump view of the whole image with digit-by-digit
// editing, loading from and saving to raw binary files, going to an address and searching
// for a byte pattern. The main window embeds it, sets the image size for the selected part,
// hands Buffer()/BufferSize() to the control object and refreshes the view after a read.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Language.h"
#include "dialogs/DialogPrompts.h"
#include "dialogs/DumpModel.h"
#include "model/UserInterface.h"

class QPushButton;

namespace chipwright {

class DumpView;

// Texts of the go-to and search prompts.
inline constexpr const char* kGoToCaption = N_("アドレスへ移動");
inline constexpr const char* kGoToLabel = N_("アドレス (16進は 1A00h または 0x1A00):");
inline constexpr const char* kGoToOutside = N_("アドレスがバッファの範囲外です。");
inline constexpr const char* kGoToInvalid = N_("アドレスが不正です。");
inline constexpr const char* kFindCaption = N_("検索");
inline constexpr const char* kFindLabel = N_("バイト列 (例: DE AD BE EF) または \"文字列\":");
inline constexpr const char* kFindInvalid = N_("検索するバイト列が不正です。");
inline constexpr const char* kFindNotFound = N_("見つかりませんでした。");

// Texts of loading and saving image files ("%s" the path, "%1"… the figures).
inline constexpr const char* kLoadQuestionFormat =
    N_("以下のファイルの内容を読み出し、現在のダンプ画面に反映させます。\r\r\n[%s]"
    "\r\r\n\tよろしいですか？");
inline constexpr const char* kSavedFormat =
    N_("このバイナリ情報を、以下のファイルに保存しました。\r\r\nBin file  [%s]");
inline constexpr const char* kSavedHexFormat =
    N_("このバイナリ情報を、以下のファイルに保存しました。\r\r\nIntel HEX file  [%s]");
inline constexpr const char* kSavedSRecordFormat =
    N_("このバイナリ情報を、以下のファイルに保存しました。\r\r\nS-record file  [%s]");
inline constexpr const char* kLoadFailedFormat = N_("以下のファイルを読み込めませんでした。\r\r\n[%s]");
inline constexpr const char* kSaveFailedFormat = N_("以下のファイルに保存できませんでした。\r\r\n[%s]");
inline constexpr const char* kTooLargeFormat =
    N_("ファイルのサイズ (%1 バイト) がデバイスの容量 (%2 バイト) を超えています。");
inline constexpr const char* kReasonPrefix = N_("理由: ");

class CDlgDumpEdit : public QWidget {
  Q_OBJECT

 public:
  // Boxes go to boxes (the main window's user interface) when given, else to QMessageBox;
  // file and text prompts go to the Qt dialogs unless SetPrompts replaces them.
  explicit CDlgDumpEdit(QWidget* parent = nullptr, UserInterface* boxes = nullptr);
  ~CDlgDumpEdit() override;

  void SetPrompts(DialogPrompts* prompts) { m_prompts = prompts; }
  void SetMessageBoxes(UserInterface* boxes) { m_boxes = boxes; }

  // The image. Its size changes only through SetBufferSize and ResetBuffer. Its address may
  // change with ResetBuffer and LoadFile: take Buffer() anew before each operation.
  uint8_t* Buffer() { return m_model.Data(); }
  const uint8_t* Buffer() const { return m_model.Data(); }
  int32_t BufferSize() const { return m_model.Size(); }
  // The size the next ResetBuffer gives the image (the selected part's memory size).
  void SetBufferSize(int32_t size) { m_bufferSize = size; }

  // A new image of the set size, every byte 0xFF.
  void ResetBuffer();
  // Draws the whole view anew from the image; the cursor goes to byte 0, high digit.
  void RefreshView();
  void RebuildView();
  // The open-file dialog, then LoadPath. True when the image changed.
  bool LoadFile();
  // Reads the file (raw binary, Intel HEX or S-records: its extension, else chosenFormat),
  // asks, and puts it into the image: a binary file's bytes replace the image's first bytes,
  // a text file's records give the whole image (bytes no record writes are 0xFF). A file
  // larger than the image, or a bad record, is refused with a box that names the size or
  // the line; the image is then unchanged. True when the image changed.
  bool LoadPath(const std::string& path, const std::string& chosenFormat = std::string());
  // The save-file dialog and the whole image written to the file in one step, in the format
  // of its extension or of the dialog's filter. True when saved.
  bool SaveFile();
  // The image holds typed digits that were not saved since it last changed as a whole.
  bool Edited() const { return m_model.Edited(); }

 signals:
  // A file was loaded into the image or the image saved to it.
  void imageFileUsed(const QString& path);

 public:
  // Ctrl+G: asks for an address and puts the cursor on it. The image does not change.
  void GoToAddress();
  // Ctrl+F: asks for a byte pattern and puts the cursor on its next occurrence after the
  // cursor; F3 looks for the same pattern again. The image does not change.
  void Find();
  void FindNext();

  DumpView* View() const { return m_view; }
  const DumpEditModel& Model() const { return m_model; }
  // The row text the view shows (a whole 16 MiB image gives 80 MB of text).
  std::string ViewText() const { return m_model.ViewText(); }

 private:
  UserInterface& Boxes();
  DialogPrompts& Prompts();
  void ShowFileError(const char* format, const std::string& path, const std::string& why);
  void ShowCursorFound(int64_t at);

  DumpEditModel m_model;
  int32_t m_bufferSize = kDumpInitialSize;
  DumpView* m_view = nullptr;
  std::vector<QPushButton*> m_buttons;
  UserInterface* m_boxes;
  std::unique_ptr<UserInterface> m_ownBoxes;
  DialogPrompts* m_prompts = nullptr;
  std::unique_ptr<DialogPrompts> m_ownPrompts;
  std::vector<uint8_t> m_lastPattern;
  std::string m_lastPatternText;
};

}  // namespace chipwright
