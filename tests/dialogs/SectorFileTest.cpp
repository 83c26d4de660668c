// SPDX-License-Identifier: MIT
// The sector file "EEPROMSector.xml" and the store of named settings: the bytes written, a
// file read back equal, and files that a user or another program could have left there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "dialogs/SectorBox.h"
#include "tests/support/TempFolder.h"

namespace chipwright {
namespace {

using test_support::FileExists;
using test_support::ReadFileText;
using test_support::TempFolder;

SectorBoxList Setting(std::string name, uint32_t sizeKb, std::vector<SectorRange> ranges) {
  SectorBoxList setting;
  setting.settingName = std::move(name);
  setting.sectorSizeKb = sizeKb;
  setting.ranges = std::move(ranges);
  return setting;
}

std::string Items(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    items += "<item><addr_s>" + std::to_string(i * 4096) + "</addr_s><addr_e>" +
             std::to_string(i * 4096 + 4095) + "</addr_e></item>";
  }
  return items;
}

TEST(SectorFile, WritesTheDocumentIndentedWithFullEndTags) {
  std::vector<SectorBoxList> settings = {
      Setting("Boot", 4, {{0, 4095}, {65536, 131071}}),
      Setting("空", 64, {}),
  };
  std::string text;
  ASSERT_TRUE(FormatSectorFile(settings, &text));
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<root>\n"
            "  <data>\n"
            "    <name>Boot</name>\n"
            "    <size>4</size>\n"
            "    <item>\n"
            "      <addr_s>0</addr_s>\n"
            "      <addr_e>4095</addr_e>\n"
            "    </item>\n"
            "    <item>\n"
            "      <addr_s>65536</addr_s>\n"
            "      <addr_e>131071</addr_e>\n"
            "    </item>\n"
            "  </data>\n"
            "  <data>\n"
            "    <name>空</name>\n"
            "    <size>64</size>\n"
            "  </data>\n"
            "</root>\n");
}

TEST(SectorFile, ReadsBackWhatItWrote) {
  std::vector<SectorRange> full;
  for (uint32_t i = 0; i < 50; ++i) full.push_back({i * 0x10000u, i * 0x10000u + 0xFFFFu});
  std::vector<SectorBoxList> settings = {
      Setting("ファーム領域", 64, full),
      Setting("a & <b> \"c\"", 2, {{0x800, 0xFFF}}),
      Setting("  spaced  ", 32, {{0x7FFF0000u, 0x7FFFFFFFu}}),
      Setting("none", 16, {}),
  };
  std::string text;
  ASSERT_TRUE(FormatSectorFile(settings, &text));
  std::vector<SectorBoxList> read;
  EXPECT_EQ(ParseSectorFile(text, &read), SectorFileStatus::kRead);
  EXPECT_EQ(read, settings);
}

TEST(SectorFile, AcceptsByteOrderMarkAndOtherLayout) {
  std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><data><size>8</size>"
      "<name>x</name><unknown>7</unknown><item><addr_e>16383</addr_e><addr_s>8192</addr_s>"
      "</item></data></root>";
  std::vector<SectorBoxList> read;
  EXPECT_EQ(ParseSectorFile(text, &read), SectorFileStatus::kRead);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0], Setting("x", 8, {{8192, 16383}}));
}

struct NumberCase {
  const char* text;
  uint32_t value;
};

class SectorFileNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(SectorFileNumbers, AreReadAsSignedDecimalsThatStayInRange) {
  std::string text = std::string("<root><data><name>n</name><size>4</size><item><addr_s>") +
                     GetParam().text + "</addr_s><addr_e>1</addr_e></item></data></root>";
  std::vector<SectorBoxList> read;
  ASSERT_EQ(ParseSectorFile(text, &read), SectorFileStatus::kRead);
  ASSERT_EQ(read.size(), 1u);
  ASSERT_EQ(read[0].ranges.size(), 1u);
  EXPECT_EQ(read[0].ranges[0].start, GetParam().value);
  // Written out and read again, every value stays what it was read as (a negative one too).
  std::string written;
  ASSERT_TRUE(FormatSectorFile(read, &written));
  std::vector<SectorBoxList> again;
  ASSERT_EQ(ParseSectorFile(written, &again), SectorFileStatus::kRead);
  EXPECT_EQ(again, read) << written;
}

INSTANTIATE_TEST_SUITE_P(Cases, SectorFileNumbers,
                         testing::Values(NumberCase{"4096", 4096}, NumberCase{" 12", 12},
                                         NumberCase{"12abc", 12}, NumberCase{"abc", 0},
                                         NumberCase{"", 0}, NumberCase{"2147483647", 0x7FFFFFFFu},
                                         NumberCase{"99999999999999999999999999", 0x7FFFFFFFu},
                                         NumberCase{"-1", 0xFFFFFFFFu},
                                         NumberCase{"-99999999999999", 0x80000000u},
                                         NumberCase{"0x10", 0}));

TEST(SectorFile, MissingFieldsAreZeroAndAMissingSizeIsFourKb) {
  std::string text =
      "<root><data><name>first</name><size>64</size></data>"
      "<data><name>second</name><item><addr_s>4096</addr_s></item><item/></data></root>";
  std::vector<SectorBoxList> read;
  ASSERT_EQ(ParseSectorFile(text, &read), SectorFileStatus::kRead);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1], Setting("second", 4, {{4096, 0}, {0, 0}}));
}

TEST(SectorFile, AnEmptyElementDoesNotTakeTheFollowingBlanks) {
  std::string text = "<root>\n <data>\n  <name></name>\n  <size>8</size>\n </data>\n</root>\n";
  std::vector<SectorBoxList> read;
  ASSERT_EQ(ParseSectorFile(text, &read), SectorFileStatus::kRead);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].settingName, "");
  EXPECT_EQ(read[0].sectorSizeKb, 8u);
}

TEST(SectorFile, KeepsFiftyRangesOfASettingAndDropsTheRest) {
  for (int items : {51, 100000}) {
    std::string text = "<root><data><name>many</name><size>4</size>" + Items(items) +
                       "</data><data><name>after</name><size>8</size>" + Items(1) +
                       "</data></root>";
    std::vector<SectorBoxList> read;
    auto started = std::chrono::steady_clock::now();
    SectorFileStatus status = ParseSectorFile(text, &read);
    auto took = std::chrono::steady_clock::now() - started;
    if (text.size() > kMaxSectorFileBytes) {
      EXPECT_EQ(status, SectorFileStatus::kMalformed) << items;
      EXPECT_TRUE(read.empty());
      continue;
    }
    ASSERT_EQ(status, SectorFileStatus::kRead) << items;
    ASSERT_EQ(read.size(), 2u) << items;
    ASSERT_EQ(read[0].rangeCount(), kSectorRangeCapacity) << items;
    EXPECT_EQ(read[0].ranges[49].start, 49u * 4096u);
    EXPECT_EQ(read[1], Setting("after", 8, {{0, 4095}}));
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

TEST(SectorFile, ManyItemsWithinTheSizeBoundStillKeepFifty) {
  // 100,000 items, as short as an item can be written.
  std::string text = "<root><data><name>n</name><size>4</size>";
  for (int i = 0; i < 100000; ++i) text += "<item/>";
  text += "</data></root>";
  ASSERT_LT(text.size(), kMaxSectorFileBytes);
  std::vector<SectorBoxList> read;
  ASSERT_EQ(ParseSectorFile(text, &read), SectorFileStatus::kRead);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].rangeCount(), kSectorRangeCapacity);
}

TEST(SectorFile, RefusesDocumentTypeDefinitionsAndEntities) {
  const char* hostile[] = {
      // Exponential entity expansion.
      "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g "
      "\"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
      "<root><data><name>&g;</name><size>4</size></data></root>",
      // An external entity naming a local file.
      "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<root><data><name>&x;</name><size>4</size></data></root>",
      // An external document type definition over the network.
      "<?xml version=\"1.0\"?><!DOCTYPE root SYSTEM \"http://127.0.0.1:9/sector.dtd\">"
      "<root><data><name>n</name></data></root>",
  };
  for (const char* text : hostile) {
    std::vector<SectorBoxList> read;
    auto started = std::chrono::steady_clock::now();
    SectorFileStatus status = ParseSectorFile(text, &read);
    EXPECT_TRUE(status == SectorFileStatus::kRefused || status == SectorFileStatus::kMalformed)
        << static_cast<int>(status) << " " << text;
    EXPECT_TRUE(read.empty()) << text;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

TEST(SectorFile, AnUndefinedEntityStopsTheReading) {
  std::string text =
      "<root><data><name>kept</name><size>4</size></data><data><name>&nope;</name></data></root>";
  std::vector<SectorBoxList> read;
  EXPECT_NE(ParseSectorFile(text, &read), SectorFileStatus::kRead);
  // The reader may see the fault before it hands out the nodes ahead of it.
  ASSERT_LE(read.size(), 1u);
  for (const SectorBoxList& setting : read) EXPECT_EQ(setting.settingName, "kept");
}

TEST(SectorFile, TruncatedFileKeepsTheSettingsBeforeTheCut) {
  std::string text;
  ASSERT_TRUE(
      FormatSectorFile({Setting("one", 4, {{0, 4095}}), Setting("two", 8, {{0, 8191}})}, &text));
  for (std::size_t cut : {text.size() - 10, text.find("two"), std::size_t{20}}) {
    std::vector<SectorBoxList> read;
    EXPECT_EQ(ParseSectorFile(text.substr(0, cut), &read), SectorFileStatus::kMalformed) << cut;
    for (const SectorBoxList& setting : read) EXPECT_EQ(setting.settingName, "one");
  }
  std::vector<SectorBoxList> read;
  ParseSectorFile(text.substr(0, text.find("two")), &read);
  EXPECT_EQ(read.size(), 1u);
}

TEST(SectorFile, OverlongNameStopsTheReading) {
  std::string text =
      "<root><data><name>" + std::string(kMaxSettingNameBytes + 1, 'n') + "</name></data></root>";
  std::vector<SectorBoxList> read;
  EXPECT_EQ(ParseSectorFile(text, &read), SectorFileStatus::kMalformed);
  EXPECT_TRUE(read.empty());
}

TEST(SectorStore, NamesMatchWithoutLetterCaseAndKeepTheirOrder) {
  TempFolder folder;
  CSectorBox store(folder.File("EEPROMSector.xml"));
  EXPECT_EQ(store.LastLoadStatus(), SectorFileStatus::kMissing);
  store.StoreSetting(Setting("Boot", 4, {{0, 4095}}));
  store.StoreSetting(Setting("data", 8, {}));
  store.StoreSetting(Setting("BOOT", 64, {{0, 65535}}));
  ASSERT_EQ(store.Count(), 2);
  EXPECT_EQ(store.SettingName(0), "BOOT");
  EXPECT_EQ(store.FindSetting("boot")->sectorSizeKb, 64u);
  EXPECT_FALSE(store.FindSetting("boo").has_value());
  store.DeleteSetting("nothing");
  store.DeleteSetting("Boot");
  ASSERT_EQ(store.Count(), 1);
  EXPECT_EQ(store.SettingName(0), "data");
}

TEST(SectorStore, SavedFileReadsBackEqual) {
  TempFolder folder;
  std::string path = folder.File("EEPROMSector.xml");
  std::vector<SectorBoxList> settings = {Setting("b", 2, {{0, 2047}, {4096, 6143}}),
                                         Setting("a", 16, {})};
  {
    CSectorBox store(path);
    for (const SectorBoxList& setting : settings) store.StoreSetting(setting);
    std::string error;
    ASSERT_TRUE(store.SaveSectorFile(&error)) << error;
  }
  CSectorBox again(path);
  EXPECT_EQ(again.LastLoadStatus(), SectorFileStatus::kRead);
  EXPECT_EQ(again.Settings(), settings);
  EXPECT_FALSE(FileExists(path + ".bak"));
}

TEST(SectorStore, SavingOverAFileItCouldNotReadKeepsTheOldOneBeside) {
  TempFolder folder;
  std::string hostile =
      "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY a "
      "\"x\">]><root><data><name>&a;</name></data></root>";
  std::string truncated = "<root><data><name>kept</name><size>8</size></data><data><name>lo";
  for (const std::string& previous : {hostile, truncated}) {
    std::string path = folder.Write("EEPROMSector.xml", previous);
    ::unlink((path + ".bak").c_str());
    CSectorBox store(path);
    EXPECT_NE(store.LastLoadStatus(), SectorFileStatus::kRead);
    EXPECT_EQ(ReadFileText(path), previous);  // reading changes nothing
    store.StoreSetting(Setting("new", 4, {{0, 4095}}));
    ASSERT_TRUE(store.SaveSectorFile());
    EXPECT_EQ(ReadFileText(path + ".bak"), previous);
    CSectorBox again(path);
    EXPECT_EQ(again.LastLoadStatus(), SectorFileStatus::kRead);
    EXPECT_TRUE(again.FindSetting("new").has_value());
    // A second save keeps the copy of the file the user had, not of the one just written.
    store.StoreSetting(Setting("other", 4, {}));
    ASSERT_TRUE(store.SaveSectorFile());
    EXPECT_EQ(ReadFileText(path + ".bak"), previous);
  }
}

TEST(SectorStore, AFailedSaveSaysWhyAndChangesNothing) {
  TempFolder folder;
  std::string path = folder.File("gone/EEPROMSector.xml");
  CSectorBox store(path);
  store.StoreSetting(Setting("x", 4, {}));
  std::string error;
  EXPECT_FALSE(store.SaveSectorFile(&error));
  EXPECT_NE(error.find("gone"), std::string::npos) << error;
  EXPECT_FALSE(FileExists(path));
}

TEST(SectorStore, AnOversizedFileIsNotReadAndNotLost) {
  TempFolder folder;
  std::string big = "<root>" + std::string(kMaxSectorFileBytes, ' ') + "</root>";
  std::string path = folder.Write("EEPROMSector.xml", big);
  CSectorBox store(path);
  EXPECT_EQ(store.LastLoadStatus(), SectorFileStatus::kMalformed);
  EXPECT_EQ(store.Count(), 0);
  ASSERT_TRUE(store.SaveSectorFile());
  EXPECT_EQ(ReadFileText(path + ".bak").size(), big.size());
}

}  // namespace
}  // namespace chipwright
