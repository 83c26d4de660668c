// SPDX-License-Identifier: MIT
// What the SPI and I2C custom-part dialogs share: the capacities and page sizes they offer,
// their messages, and the list of kept entries — sorted by name, searched without regard to
// letter case, saved and deleted with the same questions and rewritten whole after each.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Language.h"
#include "model/CustomParts.h"
#include "model/UserInterface.h"

namespace chipwright {

inline constexpr const char* kCustomNameMissingMessage = N_("カスタム名を入力してください。");
inline constexpr const char* kCustomOverwriteQuestion =
    N_("このカスタム名はすでに登録されています。\n\n上書きしますか?");
inline constexpr const char* kCustomDeleteQuestion =
    N_("選択されているデータを削除します。\n\nよろしいですか？");
inline constexpr const char* kCustomSavedMessageSuffix = N_("\n\nを保存しました。");
inline constexpr const char* kSettingsNotSavedMessage = N_("設定ファイルに保存できませんでした。\n\n");

// Bytes of entry index of the memory size table, 0 outside it; the index of a byte count in
// the table, -1 when it is not listed.
int MemorySizeOfIndex(int index);
int MemorySizeIndexOf(int bytes);
// 2, 4, 8, … while the size is at most the capacity and at most 1024.
std::vector<int> PageSizeChoices(int capacityBytes);
// The size at index of PageSizeChoices(capacity), 0 when there is none.
int PageSizeOfIndex(int capacityBytes, int index);
// The texts of the capacity list (the memory size table) and of the page size list
// ("%d byte").
std::vector<std::string> CapacityTexts();
std::vector<std::string> PageSizeTexts(int capacityBytes);

// Compares two names letter case ignored (ASCII letters; other bytes as they are).
int CompareNamesIgnoringCase(std::string_view a, std::string_view b);
// The trimmed text of a name field.
std::string TrimmedName(std::string_view text);

// The kept entries of one custom section. Entry is CustomSpiEntry or CustomI2cEntry.
template <typename Entry>
class CustomEntryList {
 public:
  // write rewrites the whole section with the entries given; false with the reason.
  using SectionWriter = std::function<bool(const std::vector<Entry>&, std::string* error)>;

  CustomEntryList(UserInterface& ui, SectionWriter write) : m_ui(ui), m_write(std::move(write)) {}

  void Reset(std::vector<Entry> entries) { m_entries = std::move(entries); }
  const std::vector<Entry>& Entries() const { return m_entries; }

  int Find(std::string_view name) const {
    for (std::size_t i = 0; i < m_entries.size(); ++i)
      if (CompareNamesIgnoringCase(m_entries[i].entryName, name) == 0) return static_cast<int>(i);
    return -1;
  }

  // The trimmed name of a name field, or false after the message for an empty one.
  bool TakeName(std::string_view field, std::string* name) {
    *name = TrimmedName(field);
    if (!name->empty()) return true;
    m_ui.ShowMessage(kCustomNameMissingMessage, kProgramCaption, MessageIcon::kWarning);
    return false;
  }

  // "保存": keeps make(name) under the field's name — a new entry at its sorted place, or
  // over the kept one of that name after the question — and rewrites the section. On
  // success *field holds the trimmed name.
  bool Save(std::string* field, const std::function<Entry(const std::string& name)>& make) {
    std::string name;
    if (!TakeName(*field, &name)) return false;
    if (const std::string problem = CustomNameProblem(name); !problem.empty()) {
      m_ui.ShowMessage(problem, kProgramCaption, MessageIcon::kWarning);
      return false;
    }
    std::vector<Entry> entries = m_entries;
    const int kept = Find(name);
    if (kept >= 0) {
      if (!m_ui.AskYesNo(kCustomOverwriteQuestion, kProgramCaption, MessageIcon::kQuestion))
        return false;
      Entry entry = make(name);
      // The dialogs have no field for the supply range: an entry saved over keeps its own.
      if (entry.voltage.empty()) entry.voltage = entries[kept].voltage;
      entries[kept] = std::move(entry);
    } else {
      Entry entry = make(name);
      auto at = std::upper_bound(entries.begin(), entries.end(), entry,
                                 [](const Entry& a, const Entry& b) {
                                   return CompareNamesIgnoringCase(a.entryName, b.entryName) < 0;
                                 });
      entries.insert(at, std::move(entry));
    }
    if (!Write(entries)) return false;
    *field = name;
    m_ui.ShowMessage(name + kCustomSavedMessageSuffix, kProgramCaption, MessageIcon::kInformation);
    return true;
  }

  // "削除": removes the kept entry of the field's name after the question, empties the
  // field and rewrites the section; a name that is not kept does nothing.
  bool Delete(std::string* field) {
    std::string name;
    if (!TakeName(*field, &name)) return false;
    const int kept = Find(name);
    if (kept < 0) return false;
    if (!m_ui.AskYesNo(kCustomDeleteQuestion, kProgramCaption, MessageIcon::kQuestion))
      return false;
    std::vector<Entry> entries = m_entries;
    entries.erase(entries.begin() + kept);
    if (!Write(entries)) return false;
    field->clear();
    return true;
  }

 private:
  // The list changes only when the file took it, so that it never shows what was not kept.
  bool Write(std::vector<Entry>& entries) {
    std::string error;
    if (!m_write(entries, &error)) {
      m_ui.ShowMessage(kSettingsNotSavedMessage + error, kProgramCaption, MessageIcon::kError);
      return false;
    }
    m_entries = std::move(entries);
    return true;
  }

  UserInterface& m_ui;
  SectionWriter m_write;
  std::vector<Entry> m_entries;
};

}  // namespace chipwright
