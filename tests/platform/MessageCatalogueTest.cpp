// SPDX-License-Identifier: MIT
#include "platform/MessageCatalogue.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

#include "platform/Language.h"
#include "tests/support/TempFolder.h"

using platform::Language;
using platform::MessageCatalogue;
using chipwright::test_support::TempFolder;

namespace {

std::string Words(bool bigEndian, std::initializer_list<uint32_t> words) {
  std::string bytes;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) {
      const int shift = bigEndian ? 24 - 8 * i : 8 * i;
      bytes += static_cast<char>((w >> shift) & 0xFF);
    }
  }
  return bytes;
}

// A catalogue of three entries laid out by hand: the header (""), "Hello" and the plural
// pair "file"/"files". Tables at 28 and 52, strings from 76:
//   76 ""          77 "Hello"       83 "file\0files"
//   94 "Lang: ja"  103 "こんにちは" (15 bytes)  119 "ファイル\0ファイル" (25 bytes)
std::string SmallCatalogue(bool bigEndian) {
  const uint32_t magic = 0x950412DE;
  std::string bytes = Words(bigEndian, {magic, 0, 3, 28, 52, 0, 0});
  bytes += Words(bigEndian, {0, 76, 5, 77, 10, 83});
  bytes += Words(bigEndian, {8, 94, 15, 103, 25, 119});
  bytes += std::string("\0", 1) + std::string("Hello\0", 6) + std::string("file\0files\0", 11);
  bytes += std::string("Lang: ja\0", 9) + std::string("こんにちは\0", 16) +
           std::string("ファイル\0ファイル\0", 26);
  EXPECT_EQ(bytes.size(), 145u);
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(MessageCatalogue, ReadsBothByteOrders) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    MessageCatalogue catalogue;
    std::string error;
    ASSERT_TRUE(catalogue.Parse(SmallCatalogue(big), &error)) << error;
    EXPECT_EQ(catalogue.Size(), 2u);  // the header is no text
    ASSERT_NE(catalogue.Find("Hello"), nullptr);
    EXPECT_STREQ(catalogue.Find("Hello"), "こんにちは");
    // A text with plural forms: looked up by its singular, answered with the first form.
    EXPECT_STREQ(catalogue.Find("file"), "ファイル");
    EXPECT_EQ(catalogue.Find(""), nullptr);
    EXPECT_EQ(catalogue.Find("Hell"), nullptr);
    EXPECT_EQ(catalogue.Find("files"), nullptr);
  }
}

TEST(MessageCatalogue, RefusesBytesThatAreNoCatalogue) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  std::string badOffset = SmallCatalogue(false);
  badOffset[28 + 8 + 5] = 0x7F;  // "Hello"'s offset far beyond the end
  std::string noNul = SmallCatalogue(false);
  noNul[82] = 'x';  // the NUL after "Hello"
  std::string badTable = SmallCatalogue(false);
  badTable[16] = static_cast<char>(0xF0);  // the translations' table beyond the end
  const Case cases[] = {
      {"too short", SmallCatalogue(false).substr(0, 20), "too short"},
      {"another magic", "xxxx" + SmallCatalogue(false).substr(4), "not a message catalogue"},
      {"a string beyond the end", badOffset, "entry 1"},
      {"a string without its NUL", noNul, "entry 1"},
      {"a table beyond the end", badTable, "string tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageCatalogue catalogue;
    std::string error;
    EXPECT_FALSE(catalogue.Parse(c.bytes, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(catalogue.Find("Hello"), nullptr);
  }
  MessageCatalogue catalogue;
  std::string error;
  EXPECT_FALSE(catalogue.Load("/nonexistent/chipwright.mo", &error));
  EXPECT_FALSE(error.empty());
}

TEST(Translate, LooksUpTheLanguagesCatalogueWithoutTouchingTheLocale) {
  TempFolder folder;
  WriteFile(folder.Path() + "/ja/LC_MESSAGES/chipwright.mo", SmallCatalogue(false));
  const std::string messagesLocale = std::setlocale(LC_MESSAGES, nullptr);
  const char* language = std::getenv("LANGUAGE");
  const std::string languageBefore = language ? language : "(unset)";

  EXPECT_STREQ(platform::Translate(Language::kJapanese, folder.Path(), "Hello"), "こんにちは");
  const char* other = "Goodbye";
  EXPECT_EQ(platform::Translate(Language::kJapanese, folder.Path(), other), other);
  // No English catalogue there, and untranslated texts stay as written.
  EXPECT_STREQ(platform::Translate(Language::kEnglish, folder.Path(), "Hello"), "Hello");
  EXPECT_STREQ(platform::Translate(Language::kUntranslated, folder.Path(), "Hello"), "Hello");
  EXPECT_STREQ(platform::Translate(Language::kJapanese, folder.Path() + "/none", "Hello"), "Hello");

  EXPECT_EQ(std::setlocale(LC_MESSAGES, nullptr), messagesLocale);
  language = std::getenv("LANGUAGE");
  EXPECT_EQ(language ? language : "(unset)", languageBefore);
}

TEST(ScopedLanguage, TranslatesTheTextsOfItsOwnThreadOnly) {
  TempFolder folder;
  WriteFile(folder.Path() + "/ja/LC_MESSAGES/chipwright.mo", SmallCatalogue(true));
  ASSERT_EQ(platform::CurrentLanguage(), Language::kUntranslated);
  EXPECT_STREQ(platform::Tr("Hello"), "Hello");
  {
    platform::ScopedLanguage japanese(Language::kJapanese, folder.Path());
    EXPECT_STREQ(platform::Tr("Hello"), "こんにちは");
    EXPECT_EQ(platform::Tr("%1: Hello", {"x"}), "x: Hello");
    std::string elsewhere;
    std::thread([&] { elsewhere = platform::Tr("Hello"); }).join();
    EXPECT_EQ(elsewhere, "Hello");
    {
      platform::ScopedLanguage untranslated(Language::kUntranslated, folder.Path());
      EXPECT_STREQ(platform::Tr("Hello"), "Hello");
    }
    EXPECT_STREQ(platform::Tr("Hello"), "こんにちは");
  }
  EXPECT_STREQ(platform::Tr("Hello"), "Hello");
}

}  // namespace
