// SPDX-License-Identifier: MIT
// The unit lists of gang jobs, their per-unit file names and the summary table.
#include <gtest/gtest.h>

#include "cli/Gang.h"

namespace cli {
namespace {

TEST(UnitList, ListsRangesAndTheirMixInTheOrderGiven) {
  struct Case {
    const char* text;
    std::vector<int> units;
  } cases[] = {
      {"0", {0}},           {"0,1,2,3", {0, 1, 2, 3}}, {"0-3", {0, 1, 2, 3}},
      {"5,0-2", {5, 0, 1, 2}}, {"255", {255}},        {"7-7", {7}},
  };
  for (const Case& c : cases) {
    std::vector<int> units;
    std::string error;
    EXPECT_TRUE(ParseUnitList(c.text, &units, &error)) << c.text << ": " << error;
    EXPECT_EQ(units, c.units) << c.text;
  }
}

TEST(UnitList, MalformedListsAreRefusedWithAReason) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "malformed"},  {"256", "malformed"},   {"3-1", "malformed"}, {"0,", "malformed"},
      {"-1", "malformed"}, {"1,x", "malformed"},  {"0-", "malformed"},  {"0 1", "malformed"},
      {"1,1", "named twice"}, {"0-3,2", "named twice"},
  };
  for (const Case& c : cases) {
    std::vector<int> units;
    std::string error;
    EXPECT_FALSE(ParseUnitList(c.text, &units, &error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
  }
}

TEST(UnitList, PerUnitFileNameGoesBeforeTheExtension) {
  EXPECT_EQ(PerUnitFileName("dump.bin", 0), "dump-u0.bin");
  EXPECT_EQ(PerUnitFileName("dump", 12), "dump-u12");
  EXPECT_EQ(PerUnitFileName("a.d/dump", 3), "a.d/dump-u3");
  EXPECT_EQ(PerUnitFileName("/x/.chip", 1), "/x/.chip-u1");
  EXPECT_EQ(PerUnitFileName("img.tar.bin", 2), "img.tar-u2.bin");
}

TEST(GangTable, RowsPerUnitAndTheExitStatusOfTheWorst) {
  std::vector<GangResult> results = {
      {0, 0, 0, "", 1.5, "dump-u0.bin"},
      {1, 2, -21, "timeout", 0.25, ""},
  };
  EXPECT_EQ(FormatGangTable(results),
            "unit  result  code  seconds  detail\n"
            "   0  ok         0     1.50  dump-u0.bin\n"
            "   1  FAILED   -21     0.25  timeout\n"
            "1 of 2 units failed\n");
  EXPECT_EQ(GangExitStatus(results), 2);
  results[1].exitStatus = 1;
  EXPECT_EQ(GangExitStatus(results), 1);
  results[1].exitStatus = 0;
  EXPECT_EQ(GangExitStatus(results), 0);
}

}  // namespace
}  // namespace cli
