// SPDX-License-Identifier: MIT
// The sector erase settings dialog "セクタ設定": the user builds the list of address ranges a
// sector erase covers, aligned to a chosen sector size, and may keep such lists by name in
// "EEPROMSector.xml". Opened modally by the SPI erase flow; on OK the ranges are handed back.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "dialogs/SectorEditor.h"
#include "flows/Operations.h"
#include "model/UserInterface.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace chipwright {

class CSectorEraseDlg : public QDialog {
  Q_OBJECT

 public:
  // Reads the sector file at sectorFilePath; settingIndex is the setting of the sorted name
  // list to show first. Boxes go to boxes when given, else to QMessageBox.
  CSectorEraseDlg(const std::string& sectorFilePath, int settingIndex, QWidget* parent = nullptr,
                  UserInterface* boxes = nullptr);
  ~CSectorEraseDlg() override;

  // After OK: the setting last loaded (for the next opening) and the ranges of the list, at
  // most 50, whether saved or not.
  int SettingIndex() const { return m_editor->SettingIndex(); }
  std::vector<SectorRange> Ranges() const { return m_editor->Ranges(); }

  const SectorEditor& Editor() const { return *m_editor; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowState();
  void ShowRanges();
  void AddRange();
  void TakeRange();
  void Save();
  void Delete();
  void TakeFields();

  std::unique_ptr<UserInterface> m_ownBoxes;
  std::unique_ptr<SectorEditor> m_editor;
  QComboBox* m_names = nullptr;
  QComboBox* m_sizes = nullptr;
  QLineEdit* m_start = nullptr;
  QLineEdit* m_end = nullptr;
  QListWidget* m_list = nullptr;
  bool m_showing = false;
};

// The erase flow's source of sector ranges: opens the dialog each time it is asked and
// remembers the setting index between openings.
class SectorEraseDialogSource : public SectorRangeSource {
 public:
  SectorEraseDialogSource(std::string sectorFilePath, QWidget* parent,
                          UserInterface* boxes = nullptr)
      : m_path(std::move(sectorFilePath)), m_parent(parent), m_boxes(boxes) {}
  Choice ChooseRanges(std::vector<SectorRange>* ranges) override;
  int SettingIndex() const { return m_settingIndex; }

 private:
  std::string m_path;
  QWidget* m_parent;
  UserInterface* m_boxes;
  int m_settingIndex = 0;
};

}  // namespace chipwright
