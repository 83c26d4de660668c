// SPDX-License-Identifier: MIT
#include "platform/ProfileFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <random>
#include <string>

#include "tests/support/TempFolder.h"

using platform::ProfileFile;
using chipwright::test_support::ReadFileText;
using chipwright::test_support::TempFolder;

namespace {

TEST(ProfileFileRead, NamesCompareWithoutCaseAndValuesAreTrimmed) {
  ProfileFile profile = ProfileFile::FromText(
      "[KOR_TARVIK]\n"
      "  SPI_Freq =  12000  \n"
      "\tName\t=\t25LC640 with blanks inside \t\n");
  EXPECT_EQ(profile.GetInt("kor_tarvik", "spi_freq", 0), 12000);
  EXPECT_EQ(profile.GetString("KOR_TARVIK", "NAME", "-"), "25LC640 with blanks inside");
  EXPECT_TRUE(profile.HasSection("Kor_Tarvik"));
}

TEST(ProfileFileRead, MissingKeyGivesDefaultAndEmptyValueIsAValue) {
  ProfileFile profile = ProfileFile::FromText("[S]\nEmpty=\n");
  EXPECT_EQ(profile.GetString("S", "Missing", "fallback"), "fallback");
  EXPECT_EQ(profile.GetString("Other", "Empty", "fallback"), "fallback");
  EXPECT_EQ(profile.GetString("S", "Empty", "fallback"), "");
  EXPECT_FALSE(profile.Find("S", "Missing").has_value());
  EXPECT_EQ(profile.GetInt("S", "Empty", 77), 77);
  EXPECT_EQ(profile.GetInt("S", "Missing", -1), -1);
}

TEST(ProfileFileRead, ValuesAreCutTo999Characters) {
  std::string ascii(1500, 'x');
  std::string kana;
  for (int i = 0; i < 1000; ++i) kana += "あ";  // three bytes each
  ProfileFile profile =
      ProfileFile::FromText("[S]\nAscii=" + ascii + "\nKana=" + kana + "\nExact=" +
                            std::string(999, 'y') + "\n");
  EXPECT_EQ(profile.GetString("S", "Ascii", ""), std::string(999, 'x'));
  std::string cutKana = profile.GetString("S", "Kana", "");
  EXPECT_EQ(cutKana.size(), 999u * 3);
  EXPECT_EQ(cutKana, kana.substr(0, 999 * 3));
  EXPECT_EQ(profile.GetString("S", "Exact", ""), std::string(999, 'y'));
}

TEST(ProfileFileRead, FirstOfDuplicateSectionsAndKeysWins) {
  ProfileFile profile = ProfileFile::FromText(
      "[Device]\nInterface=1\ninterface=0\n[Other]\nX=1\n[DEVICE]\nInterface=2\nOnlyHere=5\n");
  EXPECT_EQ(profile.GetInt("Device", "Interface", -1), 1);
  // Keys of a later section of the same name are not seen.
  EXPECT_EQ(profile.GetInt("Device", "OnlyHere", -1), -1);
  std::vector<std::string> keys = profile.Keys("device");
  EXPECT_EQ(keys, (std::vector<std::string>{"Interface", "interface"}));
}

// Reading through a cursor must give what the plain lookup gives, also where the line after
// the last find is a repeated key, a key of a later section of the same name, or was edited.
TEST(ProfileFileRead, CursorLookupsAgreeWithPlainLookups) {
  ProfileFile profile = ProfileFile::FromText(
      "[Dev]\nK01=a\nK02=b\nk02=shadowed\nK03=c\n; note\nK05=e\n"
      "[Other]\nK04=x\n[dev]\nK04=later section\nK06=f\n");
  const char* keys[] = {"K01", "K02", "K03", "K04", "K05", "K06", "K02", "K01", "K05"};
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "as loaded" : "after edits");
    ProfileFile::SectionHandle section = profile.FindSection("DEV");
    ProfileFile::KeyCursor cursor;
    for (const char* key : keys) {
      SCOPED_TRACE(key);
      std::optional<std::string_view> plain = profile.FindView(section, key);
      std::optional<std::string_view> viaCursor = profile.FindView(section, key, &cursor);
      ASSERT_EQ(plain.has_value(), viaCursor.has_value());
      if (plain) {
        EXPECT_EQ(*plain, *viaCursor);
      }
    }
    if (pass == 0) {
      EXPECT_EQ(profile.FindView(section, "K02").value_or(""), "b");
      EXPECT_FALSE(profile.FindView(section, "K04").has_value());
    } else {
      EXPECT_FALSE(profile.FindView(section, "K02").has_value());
      EXPECT_EQ(profile.FindView(section, "K04").value_or(""), "added");
    }
    profile.DeleteKey("Dev", "K02");
    profile.SetString("Dev", "K04", "added");
  }
}

TEST(ProfileFileRead, CommentsAndForeignLinesAreNotKeys) {
  ProfileFile profile = ProfileFile::FromText(
      "Loose=before any section\n[S]\n;Commented=1\n#Hashed=2\njust some words\n=novalue\n"
      "[Unclosed\nK=3\n");
  EXPECT_FALSE(profile.Find("S", ";Commented").has_value());
  EXPECT_FALSE(profile.Find("S", "Commented").has_value());
  EXPECT_FALSE(profile.Find("S", "#Hashed").has_value());
  EXPECT_FALSE(profile.Find("S", "just some words").has_value());
  EXPECT_TRUE(profile.Keys("S").empty());
  // A header without ']' still names its section.
  EXPECT_EQ(profile.GetInt("Unclosed", "K", 0), 3);
}

TEST(ProfileFileRead, ByteOrderMarkAndCrLfAreHandled) {
  ProfileFile profile = ProfileFile::FromText("\xEF\xBB\xBF[Header]\r\nVersion=200\r\nName=a b\r\n");
  EXPECT_EQ(profile.GetInt("Header", "Version", 0), 200);
  EXPECT_EQ(profile.GetString("Header", "Name", ""), "a b");
  EXPECT_EQ(profile.ToText(), "\xEF\xBB\xBF[Header]\r\nVersion=200\r\nName=a b\r\n");
}

// Lines that end otherwise than the first line (a CR too many, LF among CRLF, CRLF among
// LF) come back byte for byte, however often the file is loaded and saved; lines written
// anew take the first line's style.
TEST(ProfileFileWrite, ForeignLineEndsSurviveEveryRoundTrip) {
  struct Case {
    const char* text;
    const char* afterEdit;
  };
  const Case cases[] = {
      {"[S]\nA=1\n; note\r\r\nB=2\r\n",
       "[S]\nA=1\n; note\r\r\nB=2\r\nC=3\n"},
      {"[S]\r\nA=1\n; note\r\r\nB=2\r\n",
       "[S]\r\nA=1\n; note\r\r\nB=2\r\nC=3\r\n"},
      {"[S]\r\r\nA=1\r\n",
       "[S]\r\r\nA=1\r\nC=3\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    for (int round = 0; round < 3; ++round) text = ProfileFile::FromText(text).ToText();
    EXPECT_EQ(text, c.text);
    ProfileFile profile = ProfileFile::FromText(text);
    EXPECT_EQ(profile.Find("S", "A"), "1");
    EXPECT_EQ(profile.Find("S", "B").value_or("2"), "2");
    profile.SetString("S", "C", "3");
    EXPECT_EQ(profile.ToText(), c.afterEdit);
  }
}

TEST(ProfileFileRead, ValueEndsAtNulByte) {
  ProfileFile profile = ProfileFile::FromText(std::string("[S]\nK=ab\0cd\nL=2\n", 16));
  EXPECT_EQ(profile.GetString("S", "K", ""), "ab");
  EXPECT_EQ(profile.GetInt("S", "L", 0), 2);
}

struct IntCase {
  const char* text;
  int expected;
};

class ProfileFileGetInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(ProfileFileGetInt, ReadsSignedDecimalAndSaturates) {
  ProfileFile profile = ProfileFile::FromText(std::string("[S]\nK=") + GetParam().text + "\n");
  EXPECT_EQ(profile.GetInt("S", "K", 12345), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ProfileFileGetInt,
    ::testing::Values(IntCase{"42", 42}, IntCase{"-17", -17}, IntCase{"+5", 5},
                      IntCase{"12abc", 12}, IntCase{"abc", 0}, IntCase{"-", 0},
                      IntCase{"0x10", 0}, IntCase{"007", 7}, IntCase{"2147483647", INT_MAX},
                      IntCase{"2147483648", INT_MAX}, IntCase{"-2147483648", INT_MIN},
                      IntCase{"-2147483649", INT_MIN},
                      IntCase{"99999999999999999999999999999999", INT_MAX},
                      IntCase{"-99999999999999999999999999999999", INT_MIN}));

TEST(ProfileFileWrite, UpdatesInPlaceAndKeepsEverythingElse) {
  const std::string original =
      "; settings of the programmer\n"
      "[Application]\n"
      "lastposx=10\n"
      "TarvikPowerCtrl=1\n"
      "\n"
      "# a note about the next section\n"
      "[SPICustomDevice]\n"
      "Device001_Name=MyFlash\n"
      "garbage line without equals\n";
  ProfileFile profile = ProfileFile::FromText(original);
  profile.SetInt("APPLICATION", "LastPosX", 250);
  profile.SetInt("Application", "LastPosY", -3);
  profile.SetString("Device", "Interface", "0");
  EXPECT_EQ(profile.ToText(),
            "; settings of the programmer\n"
            "[Application]\n"
            "lastposx=250\n"
            "TarvikPowerCtrl=1\n"
            "LastPosY=-3\n"
            "\n"
            "# a note about the next section\n"
            "[SPICustomDevice]\n"
            "Device001_Name=MyFlash\n"
            "garbage line without equals\n"
            "[Device]\n"
            "Interface=0\n");
  EXPECT_EQ(profile.GetInt("Application", "LastPosY", 0), -3);
  EXPECT_EQ(profile.GetInt("device", "interface", -1), 0);
}

TEST(ProfileFileWrite, DeleteSectionRemovesEveryCopyWithItsLines) {
  ProfileFile profile = ProfileFile::FromText(
      "[A]\nK=1\n[I2CCustomDevice]\nDevice001_Name=x\n; its comment\n[B]\nK=2\n"
      "[i2ccustomdevice]\nDevice002_Name=y\n");
  profile.DeleteSection("I2CCustomDevice");
  EXPECT_EQ(profile.ToText(), "[A]\nK=1\n[B]\nK=2\n");
  EXPECT_FALSE(profile.HasSection("I2CCustomDevice"));
  // Written again, the section comes back at the end.
  profile.SetString("I2CCustomDevice", "Device001_Name", "z");
  EXPECT_EQ(profile.ToText(), "[A]\nK=1\n[B]\nK=2\n[I2CCustomDevice]\nDevice001_Name=z\n");
  EXPECT_EQ(profile.GetString("I2CCustomDevice", "Device001_Name", ""), "z");
  EXPECT_EQ(profile.GetInt("B", "K", 0), 2);
}

TEST(ProfileFileWrite, DeleteKeyRemovesItsDuplicatesToo) {
  ProfileFile profile = ProfileFile::FromText("[S]\nK=1\nk=2\nL=3\n");
  profile.DeleteKey("s", "K");
  EXPECT_EQ(profile.ToText(), "[S]\nL=3\n");
  EXPECT_FALSE(profile.Find("S", "K").has_value());
}

TEST(ProfileFileWrite, ValuesCannotAddLinesAndBadNamesAreIgnored) {
  ProfileFile profile = ProfileFile::FromText("[S]\n");
  profile.SetString("S", "Name", "evil\n[Device]\r\nInterface=1");
  EXPECT_EQ(profile.GetString("S", "Name", ""), "evil [Device]  Interface=1");
  EXPECT_FALSE(profile.HasSection("Device"));
  profile.SetString("S", "Key=1", "x");
  profile.SetString("S", ";comment", "x");
  profile.SetString("Bad]Section", "K", "x");
  profile.SetString("S", "Line\nBreak", "x");
  EXPECT_EQ(profile.ToText(), "[S]\nName=evil [Device]  Interface=1\n");
}

TEST(ProfileFileWrite, CopiesAreIndependent) {
  ProfileFile original = ProfileFile::FromText("[S]\nK=1\n");
  ProfileFile copy = original;
  copy.SetInt("S", "K", 2);
  copy.SetInt("T", "K", 3);
  EXPECT_EQ(original.GetInt("S", "K", 0), 1);
  EXPECT_FALSE(original.HasSection("T"));
  EXPECT_EQ(copy.GetInt("S", "K", 0), 2);
  ProfileFile moved = std::move(copy);
  EXPECT_EQ(moved.GetInt("T", "K", 0), 3);
  copy = original;  // a moved-from profile can be assigned again
  EXPECT_EQ(copy.GetInt("S", "K", 0), 1);
}

TEST(ProfileFileWrite, ManyKeysWrittenAfterDeletingTheSectionReadBack) {
  ProfileFile profile = ProfileFile::FromText("[SPICustomDevice]\nDevice001_Name=old\n[Other]\nK=1\n");
  profile.DeleteSection("SPICustomDevice");
  for (int i = 1; i <= 500; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "Device%03d_Name", i);
    profile.SetString("SPICustomDevice", key, "part" + std::to_string(i));
  }
  profile.SetInt("Other", "K", 9);  // a section before the last one: lines move
  EXPECT_EQ(profile.GetString("SPICustomDevice", "Device001_Name", ""), "part1");
  EXPECT_EQ(profile.GetString("SPICustomDevice", "Device500_Name", ""), "part500");
  EXPECT_EQ(profile.GetInt("Other", "K", 0), 9);
  EXPECT_EQ(profile.Keys("SPICustomDevice").size(), 500u);
}

// Hostile files: whatever they hold, loading ends quickly with an answer and no crash.
TEST(ProfileFileRobust, EmptyAndTruncatedFiles) {
  for (const char* text : {"", "\n", "[", "[S", "[S]", "[S]\nK", "[S]\nK=", "=", "\r", "\xEF\xBB",
                           "\xEF\xBB\xBF"}) {
    ProfileFile profile = ProfileFile::FromText(text);
    EXPECT_EQ(profile.GetInt("S", "K", 5), 5) << text;
    EXPECT_EQ(profile.GetString("S", "K", "d"), std::string(text) == "[S]\nK=" ? "" : "d") << text;
  }
}

TEST(ProfileFileRobust, BinaryNoiseLoadsAndRoundTrips) {
  std::mt19937 random(1234);
  std::string noise(200000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  noise += "\n[S]\nK=7\n";
  ProfileFile profile = ProfileFile::FromText(noise);
  EXPECT_EQ(profile.GetInt("S", "K", 0), 7);
  // A profile written back and read again gives the same answers.
  ProfileFile again = ProfileFile::FromText(profile.ToText());
  EXPECT_EQ(again.GetInt("S", "K", 0), 7);
}

TEST(ProfileFileRobust, HugeLinesAndManyDuplicates) {
  std::string text = "[" + std::string(100000, 'S') + "]\nK=1\n[T]\nLong=" +
                     std::string(100000, 'v') + "\n" + std::string(100000, 'k') + "=2\n";
  for (int i = 0; i < 50000; ++i) text += "Dup=" + std::to_string(i) + "\n[T]\n";
  ProfileFile profile = ProfileFile::FromText(text);
  EXPECT_EQ(profile.GetInt(std::string(100000, 's'), "K", 0), 1);
  EXPECT_EQ(profile.GetString("T", "Long", "").size(), 999u);
  EXPECT_EQ(profile.GetInt("T", std::string(100000, 'K'), 0), 2);
  EXPECT_EQ(profile.GetInt("T", "Dup", -1), 0);
  profile.DeleteSection("T");
  EXPECT_FALSE(profile.HasSection("T"));
  EXPECT_EQ(profile.GetInt(std::string(100000, 'S'), "K", 0), 1);
}

TEST(ProfileFileFiles, MissingFileGivesEmptyProfileAndReason) {
  TempFolder folder;
  ProfileFile profile = ProfileFile::FromText("[S]\nK=1\n");
  int error = 0;
  EXPECT_FALSE(profile.Load(folder.File("absent.ini"), &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(profile.HasSection("S"));
  EXPECT_FALSE(chipwright::test_support::FileExists(folder.File("absent.ini")));
  EXPECT_FALSE(profile.Load(folder.Path(), &error));  // a folder is not a profile
  EXPECT_NE(error, 0);
}

TEST(ProfileFileFiles, SaveAndLoadRoundTrip) {
  TempFolder folder;
  const std::string path = folder.Write("Chipwright.ini", "\xEF\xBB\xBF; kept\r\n[Device]\r\nInterface=1\r\n");
  ProfileFile profile;
  ASSERT_TRUE(profile.Load(path));
  profile.SetInt("Device", "Interface", 0);
  profile.SetString("KOR_TARVIK", "Instrument", "1");
  std::string error;
  ASSERT_TRUE(profile.Save(path, &error)) << error;
  EXPECT_EQ(ReadFileText(path),
            "\xEF\xBB\xBF; kept\r\n[Device]\r\nInterface=0\r\n[KOR_TARVIK]\r\nInstrument=1\r\n");
  ProfileFile again;
  ASSERT_TRUE(again.Load(path));
  EXPECT_EQ(again.GetInt("kor_tarvik", "instrument", 0), 1);
}

// Files from Windows: UTF-16 with a byte-order mark and CP932, written out by hand. They
// read as UTF-8, come back byte for byte when saved unchanged, and keep their encoding when
// a value changes.
TEST(ProfileFileFiles, Utf16AndCp932FilesAreReadAndWrittenInTheirOwnEncoding) {
  struct Case {
    const char* name;
    std::string file;          // "[SPICustomDevice]\r\nDevice001_Name=テスト\r\n"
    std::string afterEdit;     // … with Device001_PageSize=256 added
  };
  // テスト: U+30C6 U+30B9 U+30C8; in CP932 83 65 83 58 83 67.
  static const char kUtf16Le[] =
      "\xFF\xFE[\0S\0P\0I\0C\0u\0s\0t\0o\0m\0D\0e\0v\0i\0c\0e\0]\0\r\0\n\0"
      "D\0e\0v\0i\0c\0e\0" "0\0" "0\0" "1\0_\0N\0a\0m\0e\0=\0\xC6\x30\xB9\x30\xC8\x30\r\0\n\0";
  static const char kUtf16LeAdded[] =
      "D\0e\0v\0i\0c\0e\0" "0\0" "0\0" "1\0_\0P\0a\0g\0e\0S\0i\0z\0e\0=\0" "2\0" "5\0" "6\0\r\0\n\0";
  const std::string utf16le(kUtf16Le, sizeof kUtf16Le - 1);
  const std::string utf16leAdded(kUtf16LeAdded, sizeof kUtf16LeAdded - 1);
  std::string utf16be;
  for (std::size_t i = 2; i + 1 < utf16le.size(); i += 2) {
    utf16be += utf16le[i + 1];
    utf16be += utf16le[i];
  }
  utf16be = std::string("\xFE\xFF", 2) + utf16be;
  std::string utf16beAdded;
  for (std::size_t i = 0; i + 1 < utf16leAdded.size(); i += 2) {
    utf16beAdded += utf16leAdded[i + 1];
    utf16beAdded += utf16leAdded[i];
  }
  const std::string cp932 = "[SPICustomDevice]\r\nDevice001_Name=\x83\x65\x83\x58\x83\x67\r\n";
  const Case cases[] = {
      {"UTF-16LE", utf16le, utf16le + utf16leAdded},
      {"UTF-16BE", utf16be, utf16be + utf16beAdded},
      {"CP932", cp932, cp932 + "Device001_PageSize=256\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.Write("Chipwright.ini", c.file);
    ProfileFile profile;
    ASSERT_TRUE(profile.Load(path));
    EXPECT_EQ(profile.Find("SPICustomDevice", "Device001_Name"), "テスト");
    std::string error;
    ASSERT_TRUE(profile.Save(path, &error)) << error;
    EXPECT_TRUE(ReadFileText(path) == c.file);
    profile.SetInt("SPICustomDevice", "Device001_PageSize", 256);
    ASSERT_TRUE(profile.Save(path, &error)) << error;
    EXPECT_TRUE(ReadFileText(path) == c.afterEdit);
    ProfileFile again;
    ASSERT_TRUE(again.Load(path));
    EXPECT_EQ(again.Find("SPICustomDevice", "Device001_Name"), "テスト");
    EXPECT_EQ(again.GetInt("SPICustomDevice", "Device001_PageSize", 0), 256);
  }
}

// A value CP932 has no place for is not written in another encoding behind the user's back:
// the save fails with the reason and the file stays as it was.
TEST(ProfileFileFiles, ValueOutsideCp932FailsTheSaveAndKeepsTheFile) {
  TempFolder folder;
  const std::string before = "[S]\r\nName=\x83\x65\x83\x58\x83\x67\r\n";
  const std::string path = folder.Write("Chipwright.ini", before);
  ProfileFile profile;
  ASSERT_TRUE(profile.Load(path));
  profile.SetString("S", "Other", "\xF0\x9F\x98\x80");  // U+1F600
  std::string error;
  EXPECT_FALSE(profile.Save(path, &error));
  EXPECT_NE(error.find("CP932"), std::string::npos) << error;
  EXPECT_TRUE(ReadFileText(path) == before);
}

// Bytes that are neither UTF-8 nor CP932 load as they are, as before.
TEST(ProfileFileFiles, OtherBytesLoadAsTheyAre) {
  TempFolder folder;
  const std::string bytes = "[S]\nK=\x80\xFF\xFE\n";
  const std::string path = folder.Write("odd.ini", bytes);
  ProfileFile profile;
  ASSERT_TRUE(profile.Load(path));
  EXPECT_EQ(profile.Find("S", "K"), "\x80\xFF\xFE");
  ASSERT_TRUE(profile.Save(path));
  EXPECT_TRUE(ReadFileText(path) == bytes);
}

}  // namespace
