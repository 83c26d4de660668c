// SPDX-License-Identifier: MIT
// The main window's image files around the dump editor's load and save: the recent-files
// list of the File menu (the last eight, kept in the settings file), a file dropped onto the
// window loaded like one chosen in the open dialog, and the question before an edited image
// is discarded for another part.
#pragma once

#include "platform/Language.h"

#include <QObject>

#include <string>
#include <vector>

class QAction;
class QMenu;

namespace chipwright {

class CChipwrightDlg;

// Texts of the window's file commands.
inline constexpr const char* kRecentFilesMenu = N_("最近使ったファイル(&F)");
inline constexpr const char* kRecentFilesEmpty = N_("(なし)");
inline constexpr const char* kDiscardEditsQuestion =
    N_("ダンプ画面の編集内容は保存されていません。\r\r\n"
    "デバイスを変更すると編集内容は失われます。\r\r\n\tよろしいですか？");

// The settings file's section of the list: File1 (the newest) … File8.
inline constexpr const char* kRecentFilesSection = "RecentFiles";
inline constexpr int kRecentFilesKept = 8;

// The list itself: the newest first, each path once, at most kRecentFilesKept.
std::vector<std::string> AddRecentFile(std::vector<std::string> list, const std::string& path);
std::vector<std::string> ReadRecentFiles(const std::string& settingsPath);
bool WriteRecentFiles(const std::string& settingsPath, const std::vector<std::string>& list,
                      std::string* error);

class CWindowFiles : public QObject {
  Q_OBJECT

 public:
  // Adds the recent-files submenu to fileMenu before the item before, and takes the drops
  // aimed at the window.
  CWindowFiles(CChipwrightDlg& window, QMenu* fileMenu, QAction* before, QAction* loadAction);

  // Reads the list from the settings file (after the program state has been loaded).
  void Restore();
  const std::vector<std::string>& RecentFiles() const { return m_recent; }

  // Loads a file into the image as the open dialog would (while a part is selected and no
  // operation runs); true when the image changed.
  bool LoadPath(const std::string& path);
  // Before another part replaces the image: true when it holds no unsaved edits or the user
  // lets them go.
  bool MayDiscardImage();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Remember(const QString& path);
  // A file of the list chosen; one that no longer exists is dropped from the list.
  void LoadRecent(const QString& path);
  void RebuildMenu();
  bool LoadAllowed() const;

  CChipwrightDlg& m_window;
  QMenu* m_menu;
  QAction* m_loadAction;
  std::vector<std::string> m_recent;
};

}  // namespace chipwright
