// SPDX-License-Identifier: MIT
#include "platform/Language.h"
#include "gui/WindowFiles.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "dialogs/DlgDumpEdit.h"
#include "gui/ChipwrightDlg.h"
#include "gui/WindowIds.h"
#include "model/Settings.h"
#include "platform/ProfileFile.h"

namespace chipwright {

namespace {

std::string RecentKey(int index) { return "File" + std::to_string(index + 1); }

// The one local file a drag carries; empty for anything else (several files, a web address,
// text).
QString DraggedFile(const QMimeData* data) {
  if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
  const QUrl url = data->urls().front();
  return url.isLocalFile() ? url.toLocalFile() : QString();
}

}  // namespace

std::vector<std::string> AddRecentFile(std::vector<std::string> list, const std::string& path) {
  list.erase(std::remove(list.begin(), list.end(), path), list.end());
  list.insert(list.begin(), path);
  if (list.size() > static_cast<std::size_t>(kRecentFilesKept)) list.resize(kRecentFilesKept);
  return list;
}

std::vector<std::string> ReadRecentFiles(const std::string& settingsPath) {
  platform::ProfileFile file;
  file.Load(settingsPath);
  std::vector<std::string> list;
  for (int i = 0; i < kRecentFilesKept; ++i) {
    const std::string path = file.GetString(kRecentFilesSection, RecentKey(i), "");
    if (!path.empty() && std::find(list.begin(), list.end(), path) == list.end())
      list.push_back(path);
  }
  return list;
}

bool WriteRecentFiles(const std::string& settingsPath, const std::vector<std::string>& list,
                      std::string* error) {
  return UpdateSettingsFile(
      settingsPath,
      [&list](platform::ProfileFile& file) {
        file.DeleteSection(kRecentFilesSection);
        int key = 0;
        for (const std::string& path : list) {
          // A value is cut to the profile's longest; a path that long would come back wrong.
          if (path.size() > platform::ProfileFile::kMaxValueLength) continue;
          file.SetString(kRecentFilesSection, RecentKey(key++), path);
        }
      },
      error);
}

CWindowFiles::CWindowFiles(CChipwrightDlg& window, QMenu* fileMenu, QAction* before,
                           QAction* loadAction)
    : QObject(&window), m_window(window), m_loadAction(loadAction) {
  m_menu = new QMenu(QString::fromUtf8(platform::Tr(kRecentFilesMenu)), fileMenu);
  m_menu->setObjectName(window_id::kRecentFiles);
  fileMenu->insertMenu(before, m_menu);
  fileMenu->insertSeparator(before);
  // The list is there to load from: it is grayed whenever loading is.
  connect(m_loadAction, &QAction::changed, this,
          [this] { m_menu->menuAction()->setEnabled(m_loadAction->isEnabled()); });
  connect(window.DumpEditor(), &CDlgDumpEdit::imageFileUsed, this, &CWindowFiles::Remember);
  window.setAcceptDrops(true);
  window.installEventFilter(this);
  RebuildMenu();
}

void CWindowFiles::Restore() {
  m_recent = ReadRecentFiles(m_window.State().m_settingsPath);
  RebuildMenu();
}

bool CWindowFiles::LoadAllowed() const {
  return m_loadAction->isEnabled() && !m_window.OperationRunning() && m_window.DumpEditor();
}

bool CWindowFiles::LoadPath(const std::string& path) {
  if (!LoadAllowed()) return false;
  return m_window.DumpEditor()->LoadPath(path);
}

bool CWindowFiles::MayDiscardImage() {
  CDlgDumpEdit* editor = m_window.DumpEditor();
  if (!editor || !editor->Edited()) return true;
  return m_window.AskYesNo(kDiscardEditsQuestion, kProgramCaption, MessageIcon::kQuestion);
}

void CWindowFiles::LoadRecent(const QString& path) {
  if (LoadPath(path.toStdString()) || QFileInfo::exists(path)) return;
  // Its box has said that the file is gone: it leaves the list.
  m_recent.erase(std::remove(m_recent.begin(), m_recent.end(), path.toStdString()), m_recent.end());
  RebuildMenu();
  std::string error;
  WriteRecentFiles(m_window.State().m_settingsPath, m_recent, &error);
}

void CWindowFiles::Remember(const QString& path) {
  const std::string absolute = QFileInfo(path).absoluteFilePath().toStdString();
  m_recent = AddRecentFile(m_recent, absolute);
  RebuildMenu();
  // The list is a convenience: a settings file that cannot be written costs only the list.
  std::string error;
  WriteRecentFiles(m_window.State().m_settingsPath, m_recent, &error);
}

void CWindowFiles::RebuildMenu() {
  // The list changes from inside the triggered signal of one of its items: the old items go
  // once that signal has returned.
  for (QAction* action : m_menu->actions()) {
    m_menu->removeAction(action);
    action->setObjectName(QString());
    action->deleteLater();
  }
  if (m_recent.empty()) {
    m_menu->addAction(QString::fromUtf8(platform::Tr(kRecentFilesEmpty)))->setEnabled(false);
    return;
  }
  for (std::size_t i = 0; i < m_recent.size(); ++i) {
    const QString path = QString::fromStdString(m_recent[i]);
    // "&1" … "&8" as the keys; a "&" of the path itself is shown, not taken as a key.
    QAction* action = m_menu->addAction(
        QStringLiteral("&%1 %2").arg(i + 1).arg(QString(path).replace('&', QStringLiteral("&&"))));
    action->setObjectName(window_id::kRecentFilePrefix + QString::number(i + 1));
    action->setToolTip(path);
    connect(action, &QAction::triggered, this, [this, path] { LoadRecent(path); });
  }
}

bool CWindowFiles::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &m_window) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      auto* drag = static_cast<QDropEvent*>(event);
      if (LoadAllowed() && !DraggedFile(drag->mimeData()).isEmpty())
        drag->acceptProposedAction();
      else
        drag->ignore();
      return true;
    }
    if (event->type() == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(event);
      const QString path = DraggedFile(drop->mimeData());
      if (path.isEmpty() || !LoadAllowed()) {
        drop->ignore();
        return true;
      }
      drop->acceptProposedAction();
      // The question box of the load waits for the user: not inside the drop, whose source
      // waits for its end.
      QTimer::singleShot(0, this, [this, path] { LoadPath(path.toStdString()); });
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace chipwright
