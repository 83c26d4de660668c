// SPDX-License-Identifier: MIT
// The rules of the job engine that need no adapter: which erase a whole part takes, and what
// a broken-off job may have changed.
#include <gtest/gtest.h>

#include "flows/Jobs.h"

namespace chipwright {
namespace {

TEST(EraseChoice, AWholePartTakesCerElseItsLargestUnit) {
  SpiEraseSet set;
  set.serSizeKb = 4;
  set.ber1SizeKb = 32;
  set.ber2SizeKb = 64;
  struct Case {
    int mask;
    int whole;
    int smallest;
  } cases[] = {
      {kEraseCer | kEraseSer | kEraseBer1 | kEraseBer2, kEraseCer, kEraseSer},
      {kEraseSer | kEraseBer1 | kEraseBer2, kEraseBer2, kEraseSer},
      {kEraseBer1 | kEraseSer, kEraseBer1, kEraseSer},
      {kEraseBer2, kEraseBer2, kEraseBer2},
      {kEraseCer, kEraseCer, 0},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WholeChipEraseCommand(set, c.mask), c.whole) << c.mask;
    EXPECT_EQ(SmallestEraseUnitCommand(set, c.mask), c.smallest) << c.mask;
  }
}

TEST(BrokenOffJob, NamesTheRangesItsEraseAndWriteCover) {
  JobRequest write;
  write.kind = JobKind::kWrite;
  write.start = 0x10000;
  write.length = 0x8000;
  EXPECT_FALSE(Erases(write));
  EXPECT_EQ(WrittenRange(write), (SectorRange{0x10000, 0x17FFF}));
  EXPECT_EQ(ErasedRanges(write), (std::vector<SectorRange>{{0x10000, 0x17FFF}}));
  write.autoErase = true;
  write.erase.sectors = true;
  write.erase.ranges = {{0x10000, 0x10FFF}, {0x14000, 0x17FFF}};
  EXPECT_TRUE(Erases(write));
  EXPECT_EQ(ErasedRanges(write), write.erase.ranges);
  JobRequest erase;
  erase.kind = JobKind::kErase;
  erase.length = 0x80000;
  EXPECT_TRUE(Erases(erase));
  EXPECT_EQ(ErasedRanges(erase), (std::vector<SectorRange>{{0, 0x7FFFF}}));
}

TEST(ProtectionBits, AreNamedAsTheDatasheetsNameThem) {
  EXPECT_EQ(ProtectionBitNames(0x00), "");
  EXPECT_EQ(ProtectionBitNames(0x1C), "BP0 BP1 BP2");
  EXPECT_EQ(ProtectionBitNames(0x9C), "BP0 BP1 BP2 SRP0");
  EXPECT_EQ(ProtectionBitNames(0x88), "BP1 SRP0");
  EXPECT_EQ(ProtectionBitNames(0x43), "");  // QE, WEL and WIP protect nothing
}

}  // namespace
}  // namespace chipwright
