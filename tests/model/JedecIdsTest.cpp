// The identifications built in from the part tables, and what counts as no chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
