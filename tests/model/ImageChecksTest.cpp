// SPDX-License-Identifier: MIT
// Differences, blank checks and checksums of images, against figures written out by hand
// (the checksums as sha256sum and Python's zlib.crc32 print them).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/ImageChecks.h"

namespace chipwright {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ImageChecks, ChecksumsOfKnownVectors) {
  struct Case {
    std::vector<uint8_t> data;
    uint32_t crc32;
    const char* sha256;
  };
  const Case cases[] = {
      {{}, 0x00000000, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Bytes("123456789"), 0xcbf43926, "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"},
      {std::vector<uint8_t>(4096, 0xFF), 0xf154670a,
       "f47a8ec3e9aff2318d896942282ad4fe37d6391c82914f54a5da8a37de1300c6"},
  };
  for (const Case& c : cases) {
    Checksums sums;
    ASSERT_TRUE(ComputeChecksums(c.data.data(), c.data.size(), &sums));
    EXPECT_EQ(sums.crc32, c.crc32) << c.data.size() << " bytes";
    EXPECT_EQ(sums.sha256, c.sha256) << c.data.size() << " bytes";
  }
  Checksums sums;
  const auto digits = Bytes("123456789");
  ASSERT_TRUE(ComputeChecksums(digits.data(), digits.size(), &sums));
  EXPECT_EQ(FormatChecksums(sums),
            "CRC-32 cbf43926  SHA-256 15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225");
}

TEST(ImageChecks, DifferencesAreCountedAndTheFirstRangesKept) {
  std::vector<uint8_t> a(64, 0x11), b(64, 0x11);
  b[0] = 0;                          // a range of one byte at the start
  b[10] = b[11] = b[12] = 0;         // three bytes
  b[63] = 0;                         // the last byte
  DifferenceSummary summary = SummarizeDifferences(a.data(), b.data(), a.size(), 0x1000);
  EXPECT_EQ(summary.count, 5u);
  EXPECT_EQ(summary.rangeCount, 3u);
  EXPECT_EQ(summary.ranges, (std::vector<AddressRange>{{0x1000, 0x1000}, {0x100A, 0x100C}, {0x103F, 0x103F}}));
  EXPECT_EQ(FormatDifferenceSummary(summary), "5 bytes differ in 3 ranges: 0x01000, 0x0100A-0x0100C, 0x0103F");

  summary = SummarizeDifferences(a.data(), b.data(), a.size(), 0, 2);
  EXPECT_EQ(summary.count, 5u);
  EXPECT_EQ(summary.rangeCount, 3u);
  EXPECT_EQ(summary.ranges.size(), 2u);
  EXPECT_EQ(FormatDifferenceSummary(summary), "5 bytes differ in 3 ranges: 0x00000, 0x0000A-0x0000C, …");

  summary = SummarizeDifferences(a.data(), a.data(), a.size(), 0);
  EXPECT_TRUE(summary.Empty());
  EXPECT_EQ(FormatDifferenceSummary(summary), "");
}

// Pieces cut anywhere, also inside a differing range and right after one, sum up to the
// ranges above: a range across a cut stays one range, kept or only counted.
TEST(ImageChecks, DifferencesAddedInPiecesGiveTheSameRanges) {
  std::vector<uint8_t> a(64, 0x11), b(64, 0x11);
  b[0] = 0;
  b[10] = b[11] = b[12] = 0;
  b[63] = 0;
  a[10] = 0x22;  // the first byte of a that differs after b[0]'s
  for (std::size_t cut = 0; cut <= a.size(); ++cut) {
    for (std::size_t kept : {std::size_t{8}, std::size_t{1}}) {
      SCOPED_TRACE(testing::Message() << "cut " << cut << ", kept " << kept);
      DifferenceCounter counter(0x1000, kept);
      counter.Add(a.data(), b.data(), cut);
      counter.Add(a.data() + cut, b.data() + cut, a.size() - cut);
      const DifferenceSummary& summary = counter.Summary();
      EXPECT_EQ(summary.count, 5u);
      EXPECT_EQ(summary.rangeCount, 3u);
      const std::vector<AddressRange> all = {{0x1000, 0x1000}, {0x100A, 0x100C}, {0x103F, 0x103F}};
      EXPECT_EQ(summary.ranges, std::vector<AddressRange>(all.begin(), all.begin() + std::min<std::size_t>(kept, 3)));
      EXPECT_EQ(counter.FirstDifferingByte(), 0x11);
    }
  }
  // A range cut in three, the middle piece wholly inside it.
  DifferenceCounter counter(0);
  counter.Add(a.data(), b.data(), 11);
  counter.Add(a.data() + 11, b.data() + 11, 1);
  counter.Add(a.data() + 12, b.data() + 12, 52);
  EXPECT_EQ(counter.Summary().ranges, (std::vector<AddressRange>{{0, 0}, {10, 12}, {63, 63}}));
  counter.Restart();
  counter.Add(a.data() + 5, b.data() + 5, 10);
  EXPECT_EQ(counter.Summary().ranges, (std::vector<AddressRange>{{5, 7}}));
  EXPECT_EQ(counter.FirstDifferingByte(), 0x22);
}

TEST(ImageChecks, BlankCheckFindsTheFirstUsedByteAndCountsThem) {
  std::vector<uint8_t> data(256, 0xFF);
  BlankCheck check = CheckBlank(data.data(), data.size(), 0x800);
  EXPECT_TRUE(check.blank);
  data[0x40] = 0xFE;
  data[0x41] = 0x00;
  data[0xFF] = 0x7F;
  check = CheckBlank(data.data(), data.size(), 0x800);
  EXPECT_FALSE(check.blank);
  EXPECT_EQ(check.firstUsed, 0x840u);
  EXPECT_EQ(check.usedBytes, 3u);
}

}  // namespace
}  // namespace chipwright
