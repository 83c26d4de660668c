// The sector ranges of an SPI sector erase, asked for in a small dialog "セクタ設定" with one
// start and one end address, until the sector erase settings dialog with its named lists
// takes its place.
#pragma once

#include <string>
#include <vector>

#include "flows/Operations.h"

class QWidget;

namespace chipwright {

class SectorDialogRanges : public SectorRangeSource {
 public:
  SectorDialogRanges(QWidget* parent, const std::string* sectorFilePath, int* settingIndex)
      : m_parent(parent), m_sectorFilePath(sectorFilePath), m_settingIndex(settingIndex) {}
  Choice ChooseRanges(std::vector<SectorRange>* ranges) override;

 private:
  QWidget* m_parent;
  const std::string* m_sectorFilePath;
  int* m_settingIndex;
};

}  // namespace chipwright
