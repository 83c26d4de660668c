// SPDX-License-Identifier: MIT
#include "platform/Language.h"
#include "dialogs/SectorEditor.h"

#include <algorithm>
#include <cstdio>

#include "dialogs/DumpModel.h"
#include "model/DeviceDatabase.h"

namespace chipwright {

namespace {

std::string Trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The order of the sorted name list: letter case of A–Z ignored, then byte order.
bool NameBefore(const std::string& a, const std::string& b) {
  auto folded = [](std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  std::string foldedA = folded(a);
  std::string foldedB = folded(b);
  return foldedA != foldedB ? foldedA < foldedB : a < b;
}

}  // namespace

std::string SectorRangeLine(const SectorRange& range) {
  char line[64];
  std::snprintf(line, sizeof line, "%08Xh - %08Xh | %7d KB", range.start, range.end,
                static_cast<int>((range.end - range.start + 1u) >> 10));
  return line;
}

std::string SectorSizeText(uint32_t sizeKb) { return std::to_string(sizeKb) + " KB"; }

int InsertSectorRange(std::vector<SectorRange>* ranges, uint32_t start, uint32_t end) {
  if (ranges->size() >= static_cast<std::size_t>(kSectorRangeCapacity)) return -2;
  for (const SectorRange& kept : *ranges) {
    if (end >= kept.start && kept.end >= start) return -1;
  }
  auto at = std::find_if(ranges->begin(), ranges->end(),
                         [&](const SectorRange& kept) { return kept.start > start; });
  int index = static_cast<int>(at - ranges->begin());
  ranges->insert(at, SectorRange{start, end});
  return index;
}

SectorEditor::SectorEditor(const std::string& sectorFilePath, int settingIndex,
                           UserInterface& boxes)
    : m_boxes(boxes), m_store(sectorFilePath), m_settingIndex(settingIndex) {
  RebuildNames();
  if (m_names.empty()) return;
  LoadSetting(settingIndex >= 0 && settingIndex < static_cast<int>(m_names.size()) ? settingIndex
                                                                                   : 0);
}

void SectorEditor::RebuildNames() {
  m_names.clear();
  for (const SectorBoxList& setting : m_store.Settings()) m_names.push_back(setting.settingName);
  std::stable_sort(m_names.begin(), m_names.end(), NameBefore);
}

int SectorEditor::NameIndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < m_names.size(); ++i) {
    if (SameSettingName(m_names[i], name)) return static_cast<int>(i);
  }
  return -1;
}

void SectorEditor::SetSizeIndex(int index) {
  if (index >= 0 && index < kSectorSizeCount) m_sizeIndex = index;
}

void SectorEditor::SelectSizeKb(uint32_t sizeKb) {
  m_sizeIndex = kDefaultSectorSizeIndex;
  for (int i = 0; i < kSectorSizeCount; ++i) {
    if (kSectorSizesKb[i] == sizeKb) m_sizeIndex = i;
  }
}

std::vector<std::string> SectorEditor::RangeLines() const {
  std::vector<std::string> lines;
  for (const SectorRange& range : m_current.ranges) lines.push_back(SectorRangeLine(range));
  return lines;
}

void SectorEditor::LoadSetting(int nameIndex) {
  if (nameIndex < 0 || nameIndex >= static_cast<int>(m_names.size())) return;
  m_selectedName = nameIndex;
  m_settingIndex = nameIndex;
  std::optional<SectorBoxList> setting =
      m_store.FindSetting(Trimmed(m_names[static_cast<std::size_t>(nameIndex)]));
  m_current = setting ? *setting : SectorBoxList();
  if (m_current.ranges.size() > static_cast<std::size_t>(kSectorRangeCapacity))
    m_current.ranges.resize(kSectorRangeCapacity);
  SelectSizeKb(m_current.sectorSizeKb);
  m_listIndex = -1;
  startText.clear();
  endText.clear();
  m_caption = kSectorCaption;
}

void SectorEditor::LeaveStartField() {
  if (startText.empty() || !endText.empty()) return;
  uint32_t start = static_cast<uint32_t>(ParseNumber(startText));
  uint32_t unit = SectorBytes();
  char text[16];
  std::snprintf(text, sizeof text, "%Xh", (start / unit + 1u) * unit - 1u);
  endText = text;
}

void SectorEditor::ShowError(const char* text) {
  m_boxes.ShowMessage(text, kSectorCaption, MessageIcon::kWarning);
}

bool SectorEditor::AddRange() {
  if (startText.empty()) {
    ShowError(kSectorStartInvalid);
    return false;
  }
  if (endText.empty()) {
    ShowError(kSectorEndInvalid);
    return false;
  }
  uint32_t start = static_cast<uint32_t>(ParseNumber(startText));
  uint32_t end = static_cast<uint32_t>(ParseNumber(endText));
  if (!(start < end)) {
    ShowError(kSectorEndBeforeStart);
    return false;
  }
  uint32_t unit = SectorBytes();
  end = (end / unit + 1u) * unit - 1u;
  start = start / unit * unit;
  int index = InsertSectorRange(&m_current.ranges, start, end);
  if (index == -2) {
    ShowError(kSectorListFull);
    return false;
  }
  if (index == -1) {
    ShowError(kSectorOverlap);
    return false;
  }
  m_listIndex = index;
  startText.clear();
  endText.clear();
  m_caption = kSectorCaptionChanged;
  return true;
}

void SectorEditor::TakeRange() {
  if (m_listIndex < 0 || m_listIndex >= m_current.rangeCount()) return;
  SectorRange taken = m_current.ranges[static_cast<std::size_t>(m_listIndex)];
  m_current.ranges.erase(m_current.ranges.begin() + m_listIndex);
  if (m_listIndex >= m_current.rangeCount()) m_listIndex = m_current.rangeCount() - 1;
  char text[16];
  std::snprintf(text, sizeof text, "%08Xh", taken.start);
  startText = text;
  std::snprintf(text, sizeof text, "%08Xh", taken.end);
  endText = text;
  m_caption = kSectorCaptionChanged;
}

void SectorEditor::Save(std::string_view nameText) {
  std::string name = Trimmed(nameText);
  if (name.empty()) {
    m_boxes.ShowMessage(kSectorNameMissing, kSectorCaption, MessageIcon::kWarning);
    return;
  }
  if (NameIndexOf(name) >= 0 &&
      !m_boxes.AskYesNo(kSectorOverwrite, kSectorCaption, MessageIcon::kQuestion)) {
    return;
  }
  m_current.settingName = name;
  m_current.sectorSizeKb = kSectorSizesKb[m_sizeIndex];
  m_store.StoreSetting(m_current);
  RebuildNames();
  m_selectedName = NameIndexOf(name);
  std::string error;
  bool written = m_store.SaveSectorFile(&error);
  m_caption = kSectorCaption;
  if (written) {
    m_boxes.ShowMessage(FillFormat(platform::Tr(kSectorSavedFormat), name), kSectorCaption,
                        MessageIcon::kInformation);
  } else {
    m_boxes.ShowMessage(FillFormat(platform::Tr(kSectorSaveFailedFormat), error), kSectorCaption,
                        MessageIcon::kError);
  }
}

void SectorEditor::Delete(std::string_view nameText) {
  std::string name = Trimmed(nameText);
  if (name.empty()) {
    m_boxes.ShowMessage(kSectorNameMissing, kSectorCaption, MessageIcon::kWarning);
    return;
  }
  if (NameIndexOf(name) < 0) return;
  if (!m_boxes.AskYesNo(kSectorDeleteQuestion, kSectorCaption, MessageIcon::kQuestion)) return;
  m_store.DeleteSetting(name);
  std::string error;
  if (!m_store.SaveSectorFile(&error)) {
    m_boxes.ShowMessage(FillFormat(platform::Tr(kSectorSaveFailedFormat), error), kSectorCaption,
                        MessageIcon::kError);
  }
  RebuildNames();
  m_caption = kSectorCaption;
  if (m_names.empty()) {
    m_selectedName = -1;
    m_sizeIndex = kDefaultSectorSizeIndex;
    m_current.ranges.clear();
    m_listIndex = -1;
    startText.clear();
    endText.clear();
    return;
  }
  LoadSetting(0);
}

}  // namespace chipwright
