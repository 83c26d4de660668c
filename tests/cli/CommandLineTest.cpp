// SPDX-License-Identifier: MIT
// The option parser and the progress texts of chipwright-cli on their own.
#include <gtest/gtest.h>

#include "cli/CommandLine.h"
#include "cli/ConsoleInterface.h"
#include "cli/DisplayWidth.h"

namespace cli {
namespace {

const std::vector<OptionSpec> kOptions = {
    {"part", 'p', "NAME", false, "part"},
    {"range", 'r', "RANGE", true, "range"},
    {"quiet", 'q', nullptr, false, "quiet"},
    {"simulate", 0, nullptr, false, "simulate"},
    {"help", 'h', nullptr, false, "help"},
};

TEST(ParseOptions, AcceptsTheUsualForms) {
  struct Case {
    std::vector<std::string> args;
    std::string part;
    std::vector<std::string> ranges;
    bool quiet;
    std::vector<std::string> operands;
  };
  const Case cases[] = {
      {{"--part", "W25X40", "out.bin"}, "W25X40", {}, false, {"out.bin"}},
      {{"out.bin", "--part=W25X40"}, "W25X40", {}, false, {"out.bin"}},
      {{"-pW25X40", "-q", "a"}, "W25X40", {}, true, {"a"}},
      {{"-qp", "W25X40"}, "W25X40", {}, true, {}},
      {{"-r", "0-1", "--range=2-3", "-r4-5"}, "", {"0-1", "2-3", "4-5"}, false, {}},
      {{"-", "--", "--part", "-q"}, "", {}, false, {"-", "--part", "-q"}},
      {{"--part="}, "", {}, false, {}},
  };
  for (const Case& c : cases) {
    ParsedOptions parsed;
    std::string error;
    ASSERT_TRUE(ParseOptions(kOptions, c.args, &parsed, &error)) << error;
    EXPECT_EQ(parsed.Value("part"), c.part);
    EXPECT_EQ(parsed.All("range"), c.ranges);
    EXPECT_EQ(parsed.Has("quiet"), c.quiet);
    EXPECT_EQ(parsed.operands, c.operands);
  }
}

TEST(ParseOptions, RefusesWhatItCannotRead) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--parts", "x"}, "unknown option '--parts'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-qx"}, "unknown option '-x'"},
      {{"--part"}, "option '--part' needs a value (NAME)"},
      {{"-p"}, "option '-p' needs a value (NAME)"},
      {{"--quiet=yes"}, "option '--quiet' takes no value"},
      {{"-p", "A", "--part", "B"}, "option '--part' given more than once"},
  };
  for (const Case& c : cases) {
    ParsedOptions parsed;
    std::string error;
    EXPECT_FALSE(ParseOptions(kOptions, c.args, &parsed, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(ProgressText, FiguresGiveShareBytesRateAndTimeLeft) {
  chipwright::ProgressFigures f;
  f.fraction = 0.5;
  f.bytes = 2 * 1024 * 1024;
  f.total = 4 * 1024 * 1024;
  f.bytesPerSecond = 1024 * 1024;
  f.secondsLeft = 2;
  EXPECT_EQ(FormatProgressFigures(f), " 50%  2.0 MiB of 4.0 MiB  1.0 MiB/s  0:02 left");
  f.total = 0;  // an erase: a share of the work only
  EXPECT_EQ(FormatProgressFigures(f), " 50%  0:02 left");
  f.fraction = 1.0;
  EXPECT_EQ(FormatProgressFigures(f), "100%");
  EXPECT_EQ(chipwright::FormatBytes(512), "512 B");
  EXPECT_EQ(chipwright::FormatBytes(1536), "1.5 KiB");
  EXPECT_EQ(chipwright::FormatDuration(3723), "1:02:03");
}

// The columns of the part list and the progress line's room are counted with this one rule.
TEST(DisplayWidth, JapaneseTakesTwoColumnsOthersOne) {
  struct Case {
    const char* text;
    int columns;
  };
  const Case cases[] = {
      {"", 0},
      {"24C02", 5},
      {"\xC3\xA9t\xC3\xA9", 3},                          // two-byte letters, one column each
      {"\xE8\xAA\xAD\xE3\x81\xBF\xE5\x87\xBA\xE3\x81\x97", 8},  // four kana and kanji
      {"W25Q\xE8\xAA\xAD", 6},                            // mixed
      {"\xF0\x9F\x98\x80", 2},                            // a four-byte character
      {"ab\xE8\xAA", 4},                                   // cut short at the end: one wide character
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.columns) << c.text;
}

}  // namespace
}  // namespace cli
