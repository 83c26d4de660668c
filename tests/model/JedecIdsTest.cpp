// SPDX-License-Identifier: MIT
// The identifications built in from the part tables, and what counts as no chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/JedecIds.h"

namespace chipwright {
namespace {

TEST(JedecIds, AnIdentificationNamesEveryPartThatSharesIt) {
  // The part tables give EF 40 16 to the 3.3 V W25Q32 generations; W25Q32JV-IM has its own.
  const uint8_t shared[3] = {0xEF, 0x40, 0x16};
  std::vector<std::string> names;
  for (const JedecPart& p : PartsWithJedecId(shared)) names.push_back(p.part);
  for (const char* name : {"W25Q32BV", "W25Q32FV", "W25Q32JV-IQ"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  EXPECT_EQ(std::find(names.begin(), names.end(), std::string("W25Q32JV-IM")), names.end());
  for (const JedecPart& p : PartsWithJedecId(shared)) EXPECT_EQ(p.sizeBytes, 4194304u) << p.part;

  const uint8_t unique[3] = {0x01, 0x02, 0x13};
  const std::vector<JedecPart> one = PartsWithJedecId(unique);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_STREQ(one[0].part, "S25FL008A");
  EXPECT_EQ(one[0].sizeBytes, 1048576u);

  const uint8_t unknown[3] = {0x12, 0x34, 0x56};
  EXPECT_TRUE(PartsWithJedecId(unknown).empty());
  // Both tables are built in: the 4-byte parts too.
  EXPECT_GT(JedecParts().size(), 700u);
}

// Identifications of the later table rows: a maker new to the tables, a part with an
// identification of its own, and identifications that a new part shares with earlier ones or
// with another maker's part (all are named, in table order).
TEST(JedecIds, LaterRowsAreKnownWithEveryPartOfTheirIdentification) {
  struct Case {
    uint8_t id[3];
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {{0x52, 0x21, 0x18}, {"NM25Q128EVB"}},
      {{0xC4, 0x40, 0x13}, {"GT25Q40D"}},
      {{0x20, 0x60, 0x17}, {"XM25QH64B"}},
      {{0x8C, 0x41, 0x17}, {"F25L64QA"}},
      {{0x68, 0x40, 0x17}, {"BY25Q64AS", "BY25Q64ES", "BH25Q64BS"}},
      {{0xEF, 0x40, 0x13}, {"W25Q40BV", "S25FL004K"}},
      {{0x1F, 0x47, 0x00}, {"AT25DF321", "AT26DF321"}},
      {{0xC8, 0x40, 0x17}, {"GD25Q64", "GD25Q64B", "GD25Q64C", "GD25Q64E"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatJedecId(c.id));
    std::vector<std::string> names;
    for (const JedecPart& p : PartsWithJedecId(c.id)) names.push_back(p.part);
    EXPECT_EQ(names, c.parts);
  }
}

TEST(JedecIds, AllZeroOrAllOneIsNoChip) {
  const uint8_t zeros[3] = {0, 0, 0}, ones[3] = {0xFF, 0xFF, 0xFF}, mixed[3] = {0xFF, 0xFF, 0x00},
                real[3] = {0xEF, 0x40, 0x16};
  EXPECT_TRUE(NoChipAnswers(zeros));
  EXPECT_TRUE(NoChipAnswers(ones));
  EXPECT_FALSE(NoChipAnswers(mixed));
  EXPECT_FALSE(NoChipAnswers(real));
  EXPECT_EQ(FormatJedecId(real), "EF 40 16");
}

}  // namespace
}  // namespace chipwright
