// SPDX-License-Identifier: MIT
#include "platform/VersionRecord.h"

#include <gtest/gtest.h>

#include "platform/BuildVersion.h"

namespace {

TEST(FileVersion, TextIsFourDottedNumbers) {
  platform::FileVersion version;
  version.a = 1;
  version.b = 1;
  version.c = 4;
  version.d = 9;
  EXPECT_EQ(version.Text(), "1.1.4.9");
  version.a = 65535;
  version.b = 0;
  version.c = 10;
  version.d = 200;
  EXPECT_EQ(version.Text(), "65535.0.10.200");
}

TEST(FileVersion, BuildVersionComesFromTheProject) {
  platform::FileVersion version = platform::BuildFileVersion("Programmer");
  EXPECT_EQ(version.Text(), CHIPWRIGHT_VERSION_TEXT);
  EXPECT_EQ(version.fileDescription, "Programmer");
  EXPECT_EQ(version.legalCopyright, CHIPWRIGHT_LEGAL_COPYRIGHT);
  EXPECT_EQ(version.productName, "Chipwright");
}

TEST(ReadLibraryVersion, ReadsTheExportedRecord) {
  platform::FileVersion version;
  ASSERT_TRUE(platform::ReadLibraryVersion(FIXTURE_BUILD_LIBRARY, "tarvik2_file_version", &version));
  EXPECT_EQ(version.a, CHIPWRIGHT_VERSION_A);
  EXPECT_EQ(version.b, CHIPWRIGHT_VERSION_B);
  EXPECT_EQ(version.c, CHIPWRIGHT_VERSION_C);
  EXPECT_EQ(version.d, CHIPWRIGHT_VERSION_D);
  EXPECT_EQ(version.fileDescription, "Fixture library");
  EXPECT_EQ(version.legalCopyright, CHIPWRIGHT_LEGAL_COPYRIGHT);
  EXPECT_EQ(version.productName, "Chipwright");

  ASSERT_TRUE(platform::ReadLibraryVersion(FIXTURE_OLD_LIBRARY, "tarvik2_file_version", &version));
  EXPECT_EQ(version.Text(), "1.1.4.8");
  EXPECT_EQ(version.fileDescription, "Old fixture library");
}

TEST(ReadLibraryVersion, ShortRecordGivesItsNumbersButNoTexts) {
  platform::FileVersion version;
  ASSERT_TRUE(platform::ReadLibraryVersion(FIXTURE_BUILD_LIBRARY, "fixture_short_record", &version));
  EXPECT_EQ(version.Text(), "3.4.5.6");
  EXPECT_EQ(version.fileDescription, "");
}

TEST(ReadLibraryVersion, RefusesWhatIsNoVersionRecord) {
  platform::FileVersion version;
  version.a = 7;
  EXPECT_FALSE(platform::ReadLibraryVersion(FIXTURE_BUILD_LIBRARY, "fixture_bad_magic", &version));
  EXPECT_FALSE(platform::ReadLibraryVersion(FIXTURE_BUILD_LIBRARY, "no_such_symbol", &version));
  EXPECT_FALSE(platform::ReadLibraryVersion("libno-such-library-anywhere.so", "tarvik2_file_version",
                                            &version));
  EXPECT_EQ(version.a, 7);  // untouched on failure
}

}  // namespace
