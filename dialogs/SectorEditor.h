// SPDX-License-Identifier: MIT
// The rules of the sector erase dialog without a toolkit: the store of named settings, the
// sorted name list, the sector size, the range list being built and its checks, the address
// fields and the caption. The Qt dialog (SectorEraseDlg.h) shows this state and calls it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Language.h"
#include "dialogs/SectorBox.h"
#include "model/UserInterface.h"

namespace chipwright {

inline constexpr const char* kSectorCaption = N_("セクタ設定");
inline constexpr const char* kSectorCaptionChanged = N_("セクタ設定 *");
inline constexpr const char* kSectorStartInvalid = N_("開始アドレスが不正です。");
inline constexpr const char* kSectorEndInvalid = N_("終了アドレスが不正です。");
inline constexpr const char* kSectorEndBeforeStart = N_("開始アドレスより終了アドレスが小さい。");
inline constexpr const char* kSectorListFull = N_("登録件数上限のため登録できません。");
inline constexpr const char* kSectorOverlap = N_("登録している設定とアドレス範囲が重なっています。");
inline constexpr const char* kSectorNameMissing = N_("設定名を入力してください。");
inline constexpr const char* kSectorOverwrite =
    N_("この設定名はすでに登録されています。\n\n上書きしますか?");
inline constexpr const char* kSectorSavedFormat = N_("%s\n\nを保存しました。");
inline constexpr const char* kSectorDeleteQuestion =
    N_("選択されているデータを削除します。\n\nよろしいですか?");
// A failed write of the sector file, with the reason.
inline constexpr const char* kSectorSaveFailedFormat =
    N_("セクタ設定ファイルを保存できませんでした。\n\n%s");

// The sector sizes offered, in KB, in list order; the second is the default.
inline constexpr uint32_t kSectorSizesKb[] = {2, 4, 8, 16, 32, 64};
inline constexpr int kSectorSizeCount = 6;
inline constexpr int kDefaultSectorSizeIndex = 1;
// Characters an address field holds at most.
inline constexpr int kSectorAddressChars = 9;

// "%08Xh - %08Xh | %7d KB": start, end and the size in whole KB.
std::string SectorRangeLine(const SectorRange& range);
// "%d KB" of the sector size list.
std::string SectorSizeText(uint32_t sizeKb);
// Inserts (start, end) into the ascending list: -2 when it is full, -1 when the range
// shares an address with one of the list, else the index it went to.
int InsertSectorRange(std::vector<SectorRange>* ranges, uint32_t start, uint32_t end);

class SectorEditor {
 public:
  // Reads the sector file and selects setting settingIndex of the sorted names (the first
  // when there are fewer), loading it.
  SectorEditor(const std::string& sectorFilePath, int settingIndex, UserInterface& boxes);

  // Sorted names of the settings (letter case ignored), as the name list shows them.
  const std::vector<std::string>& Names() const { return m_names; }
  // The entry of the name list that is selected; -1 when there is none.
  int SelectedName() const { return m_selectedName; }
  // The setting index handed back on OK.
  int SettingIndex() const { return m_settingIndex; }

  int SizeIndex() const { return m_sizeIndex; }
  void SetSizeIndex(int index);
  uint32_t SectorBytes() const { return kSectorSizesKb[m_sizeIndex] * 1024u; }

  // The ranges being built (at most kSectorRangeCapacity); handed back on OK.
  const std::vector<SectorRange>& Ranges() const { return m_current.ranges; }
  std::vector<std::string> RangeLines() const;
  // The selected line of the range list; -1 for none.
  int ListIndex() const { return m_listIndex; }
  void SetListIndex(int index) { m_listIndex = index; }

  std::string startText;
  std::string endText;
  const std::string& Caption() const { return m_caption; }

  // A selection in the name list: that setting's size and ranges, fields cleared.
  void LoadSetting(int nameIndex);
  // Leaving the start field: an empty end field gets the last address of the start's sector.
  void LeaveStartField();
  // "↓": the fields' range, aligned to the sector size, into the list; a box says why not.
  // True when added (the fields are then empty).
  bool AddRange();
  // "↑": the selected range back into the fields and out of the list.
  void TakeRange();
  // "保存" with the name field's text; "削除" likewise. Boxes ask and report.
  void Save(std::string_view nameText);
  void Delete(std::string_view nameText);

  const CSectorBox& Store() const { return m_store; }

 private:
  void RebuildNames();
  int NameIndexOf(std::string_view name) const;
  void SelectSizeKb(uint32_t sizeKb);
  void ShowError(const char* text);

  UserInterface& m_boxes;
  CSectorBox m_store;
  std::vector<std::string> m_names;
  SectorBoxList m_current;
  int m_selectedName = -1;
  int m_settingIndex = 0;
  int m_sizeIndex = kDefaultSectorSizeIndex;
  int m_listIndex = -1;
  std::string m_caption = kSectorCaption;
};

}  // namespace chipwright
