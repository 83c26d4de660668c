// SPDX-License-Identifier: MIT
// Whole-chip jobs whose programs run in several segments, made while they are uploaded and
// collected as their responses arrive: the data of every segment lands where the image
// expects it, a verify compares across response and segment boundaries, and a fault at a
// chosen response block of either segment gives its code and never a success.
#include <gtest/gtest.h>

#include <cstdlib>

#include "control/ControlOperation.h"
#include "tests/control/WiredControl.h"

namespace chipwright {
namespace {

using test::AttachAdapter;
using test::FindPart;
using test::LoadChip;
using test::RandomBytes;
using test::SimStats;
using test::WiredControl;
using test::WiredSettings;

// 65536 page reads: two segments of the adapter's program.
constexpr const char* kPart = "W25Q128JV-IQ";

class StreamedRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("KORTARVIK2_SIMULATE", "KT2-CTL01 chip=none", 0);
    test::UsePrivateRuntimeFolder();
  }
};

TEST_F(StreamedRun, TwoSegmentReadAndVerifyOfAWholeChip) {
  AttachAdapter(std::string("chip=") + kPart);
  const std::vector<uint8_t> chip = RandomBytes(16u << 20, 31);
  LoadChip(chip);
  WiredControl w(FindPart(kPart), WiredSettings());
  for (const bool intoImage : {false, true}) {
    SCOPED_TRACE(intoImage ? "read into the image" : "read into a buffer of its own");
    w.control().m_readIntoImage = intoImage;
    std::fill(w.image().begin(), w.image().end(), 0x00);
    const long started = SimStats()["programs-started"];
    ASSERT_EQ(w.Run(kOpReadSpi), RC_SUCCESS);
    EXPECT_EQ(SimStats()["programs-started"] - started, 2) << "one program run per segment";
    ASSERT_TRUE(w.image() == chip);
  }

  ASSERT_EQ(w.Run(kOpVerifySpi), RC_SUCCESS);
  EXPECT_EQ(w.control().m_mismatchAddress, -1);
  // Differences in the first page, across the boundary of two page reads in the second
  // segment (65000 pages in), and in the last byte.
  const uint32_t boundary = 65000u * 256;
  for (uint32_t a : {5u, boundary - 2, boundary - 1, boundary, boundary + 1, (16u << 20) - 1}) {
    w.image()[a] ^= 0xA5;
  }
  ASSERT_EQ(w.Run(kOpVerifySpi), RC_SUCCESS);
  EXPECT_EQ(w.control().m_mismatchAddress, 5);
  EXPECT_EQ(w.control().m_mismatchData, chip[5]);
  const DifferenceSummary& d = w.control().m_differences;
  EXPECT_EQ(d.count, 6u);
  EXPECT_EQ(d.rangeCount, 3u);
  EXPECT_EQ(d.ranges, (std::vector<AddressRange>{
                          {5, 5}, {boundary - 2, boundary + 1}, {(16u << 20) - 1, (16u << 20) - 1}}));
}

// Faults at the 3rd response block (first segment) and the 1080th (the first segment has
// about 1040 of them, the second about 100): the responses no longer answer the program.
TEST_F(StreamedRun, FaultAtAChosenResponseBlockFailsTheRead) {
  struct Case {
    const char* fault;
    ResultCode code;
    long segment;  // the segment the faulty block belongs to
  };
  const Case cases[] = {
      {"lose-block:3", RC_LINK_ERROR, 1},  {"lose-block:1080", RC_LINK_ERROR, 2},
      {"stale-block:3", RC_LINK_ERROR, 1}, {"stale-block:1080", RC_LINK_ERROR, 2},
      {"bad-mark:1080", RC_LINK_ERROR, 2}, {"bad-opcode:1080", RC_LINK_ERROR, 2},
  };
  const std::vector<uint8_t> chip = RandomBytes(16u << 20, 32);
  for (const Case& c : cases) {
    for (const bool intoImage : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.fault << (intoImage ? ", into the image" : ""));
      AttachAdapter(std::string("chip=") + kPart + " fault=" + c.fault);
      LoadChip(chip);
      WiredControl w(FindPart(kPart), WiredSettings());
      w.control().m_readIntoImage = intoImage;
      const std::vector<uint8_t> before(w.image().size(), 0x5A);
      w.image() = before;
      EXPECT_EQ(w.Run(kOpReadSpi), c.code);
      // The run ends in the faulty block's segment, without the segments after it.
      EXPECT_EQ(SimStats()["programs-started"], c.segment);
      if (!intoImage) {
        EXPECT_TRUE(w.image() == before) << "a failed read changed the image";
      }
      // A verify over the same fault fails too instead of reporting a comparison.
      AttachAdapter(std::string("chip=") + kPart + " fault=" + c.fault);
      LoadChip(chip);
      w.image() = chip;
      EXPECT_EQ(w.Run(kOpVerifySpi), c.code);
    }
  }
}

}  // namespace
}  // namespace chipwright
