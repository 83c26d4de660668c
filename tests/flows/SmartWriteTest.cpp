// SPDX-License-Identifier: MIT
// The plan of a write that touches only what differs: which units are erased, with which
// command, and which pages are programmed.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "flows/SmartWrite.h"

namespace chipwright {
namespace {

constexpr uint32_t kSize = 64 * 1024;
constexpr uint32_t kPage = 256;
const std::vector<EraseUnitChoice> kUnits = {{kEraseSer, 4096}, {kEraseBer2, 16384}};

std::vector<uint8_t> Random(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(kSize);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST(SmartWrite, PlansEraseUnitsAndPagesOfEachCase) {
  const std::vector<uint8_t> image = Random(1);
  struct Case {
    const char* name;
    std::vector<uint8_t> chip;
    uint32_t erasedUnits, pages;
    std::vector<SectorRange> runs;
    std::vector<std::pair<int, std::vector<SectorRange>>> erases;
  };
  std::vector<Case> cases;
  cases.push_back({"no difference", image, 0, 0, {}, {}});
  {
    std::vector<uint8_t> chip = image;
    chip[0x1234] = 0xFF;  // programming clears the bits the image has clear
    if (image[0x1234] == 0xFF) chip[0x1234] = 0xFE;
    cases.push_back({"one byte, bits 1 to 0", chip, 0, 1, {{0x1200, 0x12FF}}, {}});
  }
  {
    std::vector<uint8_t> chip = image;
    chip[0x5000] = static_cast<uint8_t>(image[0x5000] & 0x7F);  // bit 7 would go 0 to 1
    if (image[0x5000] & 0x80) {
      cases.push_back({"a bit 0 to 1 in a sector", chip, 1, 16, {{0x5000, 0x5FFF}}, {{kEraseSer, {{0x5000, 0x5FFF}}}}});
    }
  }
  cases.push_back({"the whole chip", std::vector<uint8_t>(kSize, 0x00), 4, 256, {{0, kSize - 1}},
                   {{kEraseBer2, {{0x0000, 0x3FFF}, {0x4000, 0x7FFF}, {0x8000, 0xBFFF}, {0xC000, 0xFFFF}}}}});
  {
    std::vector<uint8_t> chip = image;
    chip[kSize - 1] = 0xFF;
    if (image[kSize - 1] == 0xFF) chip[kSize - 1] = 0xFE;
    cases.push_back({"the last page", chip, 0, 1, {{kSize - kPage, kSize - 1}}, {}});
  }
  {
    // Every sector of the second block and one more sector: one BER2, one SER.
    std::vector<uint8_t> chip = image;
    for (uint32_t a : {0x4000u, 0x5000u, 0x6000u, 0x7000u, 0xA000u}) chip[a] = static_cast<uint8_t>(~image[a] & image[a]);
    bool reachable = true;
    for (uint32_t a : {0x4000u, 0x5000u, 0x6000u, 0x7000u, 0xA000u}) reachable = reachable && image[a] != 0;
    if (reachable) {
      cases.push_back({"a block and a sector", chip, 2, 80, {{0x4000, 0x7FFF}, {0xA000, 0xAFFF}},
                       {{kEraseBer2, {{0x4000, 0x7FFF}}}, {kEraseSer, {{0xA000, 0xAFFF}}}}});
    }
  }
  ASSERT_GE(cases.size(), 5u);  // the seed gives every case its preconditions
  for (const Case& c : cases) {
    const SmartWritePlan plan = PlanSmartWrite(c.chip.data(), image.data(), kSize, kPage, kUnits);
    EXPECT_TRUE(plan.possible) << c.name;
    EXPECT_EQ(plan.erasedUnits, c.erasedUnits) << c.name;
    EXPECT_EQ(plan.programmedPages, c.pages) << c.name;
    EXPECT_EQ(plan.programRuns, c.runs) << c.name;
    ASSERT_EQ(plan.erases.size(), c.erases.size()) << c.name;
    for (std::size_t i = 0; i < c.erases.size(); ++i) {
      EXPECT_EQ(plan.erases[i].command, c.erases[i].first) << c.name;
      EXPECT_EQ(plan.erases[i].ranges, c.erases[i].second) << c.name;
    }
  }
}

TEST(SmartWrite, BlankPagesAfterAnEraseAreNotProgrammed) {
  std::vector<uint8_t> image(kSize, 0xFF);
  image[0x2010] = 0x00;
  const std::vector<uint8_t> chip(kSize, 0x00);
  const SmartWritePlan plan = PlanSmartWrite(chip.data(), image.data(), kSize, kPage, kUnits);
  EXPECT_EQ(plan.erasedUnits, 4u);
  EXPECT_EQ(plan.programmedPages, 1u);
  EXPECT_EQ(plan.programRuns, (std::vector<SectorRange>{{0x2000, 0x20FF}}));
}

TEST(SmartWrite, AnEraseWithoutUnitsIsNotPossible) {
  const std::vector<uint8_t> image(kSize, 0xFF), chip(kSize, 0x00);
  EXPECT_FALSE(PlanSmartWrite(chip.data(), image.data(), kSize, kPage, {}).possible);
  // Without a needed erase the units do not matter.
  EXPECT_TRUE(PlanSmartWrite(image.data(), chip.data(), kSize, kPage, {}).possible);
}

}  // namespace
}  // namespace chipwright
