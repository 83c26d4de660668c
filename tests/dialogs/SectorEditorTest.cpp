// SPDX-License-Identifier: MIT
// The rules of the sector erase dialog without a display: the address fields, adding and
// taking ranges, the named settings with their questions, and what OK hands back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/SectorEditor.h"
#include "tests/support/RecordingUserInterface.h"
#include "tests/support/TempFolder.h"

namespace chipwright {
namespace {

using test_support::ReadFileText;
using test_support::RecordingUserInterface;
using test_support::TempFolder;

class SectorEditorTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder.Path().empty()); }

  SectorEditor Open(int settingIndex = 0) { return SectorEditor(path, settingIndex, boxes); }
  bool Add(SectorEditor& editor, const char* start, const char* end) {
    editor.startText = start;
    editor.endText = end;
    return editor.AddRange();
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& message : boxes.messages) texts.push_back(message.text);
    return texts;
  }
  void WriteFile(const std::string& text) { folder.Write("EEPROMSector.xml", text); }

  TempFolder folder;
  std::string path = folder.File("EEPROMSector.xml");
  RecordingUserInterface boxes;
};

TEST_F(SectorEditorTest, LeavingTheStartFillsTheEndOfItsSector) {
  SectorEditor editor = Open();
  editor.startText = "1100h";
  editor.LeaveStartField();
  EXPECT_EQ(editor.endText, "1FFFh");
  ASSERT_TRUE(editor.AddRange());
  EXPECT_EQ(editor.RangeLines(), std::vector<std::string>{"00001000h - 00001FFFh |       4 KB"});
  EXPECT_EQ(editor.startText, "");
  EXPECT_EQ(editor.endText, "");
  EXPECT_EQ(editor.Caption(), "セクタ設定 *");
  // A filled end field is left alone; an empty start fills nothing.
  editor.startText = "5000h";
  editor.endText = "9";
  editor.LeaveStartField();
  EXPECT_EQ(editor.endText, "9");
  editor.startText = "";
  editor.endText = "";
  editor.LeaveStartField();
  EXPECT_EQ(editor.endText, "");
  EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(SectorEditorTest, SizeOfTheLineIsInWholeKbRightAligned) {
  SectorEditor editor = Open();
  editor.SetSizeIndex(5);  // 64 KB
  ASSERT_TRUE(Add(editor, "0", "3FFFFFh"));
  EXPECT_EQ(editor.RangeLines()[0], "00000000h - 003FFFFFh |    4096 KB");
  EXPECT_EQ(SectorRangeLine({0x800, 0xFFF}), "00000800h - 00000FFFh |       2 KB");
}

TEST_F(SectorEditorTest, BadFieldsAreRefusedWithTheirMessage) {
  SectorEditor editor = Open();
  struct Case {
    const char* start;
    const char* end;
    const char* message;
  } cases[] = {
      {"", "1000h", kSectorStartInvalid},
      {"1000h", "", kSectorEndInvalid},
      {"2000h", "1000h", kSectorEndBeforeStart},
      {"1000h", "1000h", kSectorEndBeforeStart},
  };
  for (const Case& c : cases) {
    boxes.messages.clear();
    EXPECT_FALSE(Add(editor, c.start, c.end));
    ASSERT_EQ(boxes.messages.size(), 1u) << c.start << " " << c.end;
    EXPECT_EQ(boxes.messages[0].text, c.message);
    EXPECT_EQ(editor.startText, c.start);  // nothing changes
  }
  EXPECT_TRUE(editor.Ranges().empty());
  EXPECT_EQ(editor.Caption(), "セクタ設定");
}

TEST_F(SectorEditorTest, PlainNumbersAreDecimal) {
  SectorEditor editor = Open();
  ASSERT_TRUE(Add(editor, "10", "4097"));
  ASSERT_EQ(editor.Ranges().size(), 1u);
  EXPECT_EQ(editor.Ranges()[0].start, 0u);
  EXPECT_EQ(editor.Ranges()[0].end, 0x1FFFu);
}

TEST_F(SectorEditorTest, RangesStaySortedAndMayTouchButNotOverlap) {
  SectorEditor editor = Open();
  ASSERT_TRUE(Add(editor, "1000h", "1FFFh"));
  ASSERT_TRUE(Add(editor, "0000h", "0FFFh"));
  EXPECT_EQ(editor.RangeLines(), (std::vector<std::string>{"00000000h - 00000FFFh |       4 KB",
                                                           "00001000h - 00001FFFh |       4 KB"}));
  editor.SetSizeIndex(0);  // 2 KB
  EXPECT_FALSE(Add(editor, "1800h", "27FFh"));
  EXPECT_EQ(Texts(), std::vector<std::string>{kSectorOverlap});
  EXPECT_EQ(editor.Ranges().size(), 2u);
  ASSERT_TRUE(Add(editor, "2000h", "27FFh"));
  EXPECT_EQ(editor.Ranges().back().start, 0x2000u);
}

TEST_F(SectorEditorTest, TheFiftyFirstRangeIsRefused) {
  SectorEditor editor = Open();
  for (int i = 0; i < 50; ++i) {
    std::string start = std::to_string(i * 4096);
    ASSERT_TRUE(Add(editor, start.c_str(), std::to_string(i * 4096 + 1).c_str())) << i;
  }
  EXPECT_FALSE(Add(editor, "900000h", "900FFFh"));
  EXPECT_EQ(Texts(), std::vector<std::string>{kSectorListFull});
  EXPECT_EQ(editor.Ranges().size(), 50u);
}

TEST_F(SectorEditorTest, TakingTheMiddleRangePutsItIntoTheFields) {
  SectorEditor editor = Open();
  ASSERT_TRUE(Add(editor, "0h", "FFFh"));
  ASSERT_TRUE(Add(editor, "2000h", "2FFFh"));
  ASSERT_TRUE(Add(editor, "5000h", "5FFFh"));
  editor.SetListIndex(1);
  editor.TakeRange();
  ASSERT_EQ(editor.Ranges().size(), 2u);
  EXPECT_EQ(editor.Ranges()[1].start, 0x5000u);
  EXPECT_EQ(editor.ListIndex(), 1);
  EXPECT_EQ(editor.startText, "00002000h");
  EXPECT_EQ(editor.endText, "00002FFFh");
  // The last line taken: the line before it is selected; the list emptied: none.
  editor.TakeRange();
  EXPECT_EQ(editor.ListIndex(), 0);
  editor.TakeRange();
  EXPECT_EQ(editor.ListIndex(), -1);
  EXPECT_TRUE(editor.Ranges().empty());
  editor.TakeRange();  // nothing selected: nothing
  EXPECT_EQ(editor.startText, "00000000h");
}

TEST_F(SectorEditorTest, SaveWritesTheFileAndReportsIt) {
  SectorEditor editor = Open();
  editor.SetSizeIndex(3);  // 16 KB
  ASSERT_TRUE(Add(editor, "4000h", "7FFFh"));
  editor.Save("  Boot area ");
  EXPECT_EQ(Texts(), std::vector<std::string>{"Boot area\n\nを保存しました。"});
  EXPECT_EQ(editor.Names(), std::vector<std::string>{"Boot area"});
  EXPECT_EQ(editor.Caption(), "セクタ設定");
  EXPECT_EQ(
      ReadFileText(path),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n  <data>\n    <name>Boot area</name>\n"
      "    <size>16</size>\n    <item>\n      <addr_s>16384</addr_s>\n      "
      "<addr_e>32767</addr_e>\n"
      "    </item>\n  </data>\n</root>\n");
}

TEST_F(SectorEditorTest, SaveWithoutNameAsksForOne) {
  SectorEditor editor = Open();
  editor.Save("   ");
  editor.Delete("");
  EXPECT_EQ(Texts(), (std::vector<std::string>{kSectorNameMissing, kSectorNameMissing}));
  EXPECT_FALSE(test_support::FileExists(path));
}

TEST_F(SectorEditorTest, SavingUnderANameOfOtherLetterCaseAsksAndReplaces) {
  {
    SectorEditor first = Open();
    ASSERT_TRUE(Add(first, "0h", "FFFh"));
    first.Save("boot");
  }
  boxes.messages.clear();
  SectorEditor editor = Open();
  ASSERT_EQ(editor.Ranges().size(), 1u);
  ASSERT_TRUE(Add(editor, "10000h", "10FFFh"));
  boxes.answers = {false};
  editor.Save("BOOT");
  ASSERT_EQ(boxes.messages.size(), 1u);
  EXPECT_EQ(boxes.messages[0].text, kSectorOverwrite);
  EXPECT_EQ(CSectorBox(path).FindSetting("boot")->rangeCount(), 1);  // No: nothing written
  boxes.answers = {true};
  editor.Save("BOOT");
  CSectorBox stored(path);
  ASSERT_EQ(stored.Count(), 1);
  EXPECT_EQ(stored.SettingName(0), "BOOT");
  EXPECT_EQ(stored.Settings()[0].rangeCount(), 2);
  EXPECT_EQ(editor.Names(), std::vector<std::string>{"BOOT"});
}

TEST_F(SectorEditorTest, OpeningSelectsTheGivenSettingOfTheSortedNames) {
  WriteFile(
      "<root><data><name>gamma</name><size>64</size></data>"
      "<data><name>beta</name><size>8</size><item><addr_s>8192</addr_s><addr_e>16383</addr_e></"
      "item></data>"
      "<data><name>Alpha</name><size>2</size></data></root>");
  SectorEditor editor = Open(1);
  EXPECT_EQ(editor.Names(), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(editor.SelectedName(), 1);
  EXPECT_EQ(editor.SettingIndex(), 1);
  EXPECT_EQ(editor.SizeIndex(), 2);  // 8 KB
  EXPECT_EQ(editor.RangeLines(), std::vector<std::string>{"00002000h - 00003FFFh |       8 KB"});
  SectorEditor beyond = Open(7);
  EXPECT_EQ(beyond.SelectedName(), 0);
  EXPECT_EQ(beyond.SettingIndex(), 0);
  EXPECT_EQ(beyond.SizeIndex(), 0);  // 2 KB
  beyond.LoadSetting(2);
  EXPECT_EQ(beyond.SettingIndex(), 2);
  EXPECT_EQ(beyond.SizeIndex(), 5);
  EXPECT_TRUE(beyond.Ranges().empty());
}

TEST_F(SectorEditorTest, AnUnknownSizeInTheFileShowsFourKb) {
  WriteFile("<root><data><name>odd</name><size>3</size></data></root>");
  SectorEditor editor = Open();
  EXPECT_EQ(editor.SizeIndex(), kDefaultSectorSizeIndex);
}

TEST_F(SectorEditorTest, NoFileStartsEmptyWithFourKb) {
  SectorEditor editor = Open(3);
  EXPECT_TRUE(editor.Names().empty());
  EXPECT_EQ(editor.SelectedName(), -1);
  EXPECT_EQ(editor.SettingIndex(), 3);  // the caller's value when nothing was loaded
  EXPECT_EQ(editor.SizeIndex(), 1);
  EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(SectorEditorTest, DeletingTheOnlySettingLeavesNoRanges) {
  {
    SectorEditor first = Open();
    ASSERT_TRUE(Add(first, "0h", "FFFh"));
    first.SetSizeIndex(4);
    first.Save("only");
  }
  boxes.messages.clear();
  SectorEditor editor = Open();
  EXPECT_EQ(editor.SizeIndex(), 4);
  editor.Delete("unknown");
  EXPECT_TRUE(boxes.messages.empty());
  boxes.answers = {false};
  editor.Delete("ONLY");
  EXPECT_EQ(CSectorBox(path).Count(), 1);
  boxes.answers = {true};
  editor.Delete("ONLY");
  ASSERT_EQ(boxes.messages.size(), 2u);
  EXPECT_EQ(boxes.messages[1].text, kSectorDeleteQuestion);
  EXPECT_EQ(CSectorBox(path).Count(), 0);
  EXPECT_TRUE(editor.Names().empty());
  EXPECT_TRUE(editor.Ranges().empty());
  EXPECT_EQ(editor.SizeIndex(), 1);
}

TEST_F(SectorEditorTest, DeletingLoadsTheFirstRemainingSetting) {
  WriteFile(
      "<root><data><name>b</name><size>8</size></data><data><name>a</name><size>16</size>"
      "<item><addr_s>0</addr_s><addr_e>16383</addr_e></item></data></root>");
  SectorEditor editor = Open(1);
  boxes.answers = {true};
  editor.Delete("b");
  EXPECT_EQ(editor.Names(), std::vector<std::string>{"a"});
  EXPECT_EQ(editor.SettingIndex(), 0);
  EXPECT_EQ(editor.SizeIndex(), 3);
  EXPECT_EQ(editor.Ranges().size(), 1u);
}

TEST_F(SectorEditorTest, AFailedSaveIsReported) {
  path = folder.File("missing/EEPROMSector.xml");
  SectorEditor editor = Open();
  editor.Save("x");
  ASSERT_EQ(boxes.messages.size(), 1u);
  EXPECT_EQ(boxes.messages[0].text.rfind("セクタ設定ファイルを保存できませんでした。\n\n", 0), 0u);
  EXPECT_EQ(boxes.messages[0].icon, MessageIcon::kError);
}

}  // namespace
}  // namespace chipwright
