// SPDX-License-Identifier: MIT
#include "tarvik2lib/SerialNumber.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

using namespace tarvik2;
namespace wire = chipwright::wire;

TEST(SerialNumber, SerialSuffixValueReadsTheLeadingHexDigitsOfTheLastFive) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"KT2-01A2B3", 0x1A2B3}, {"kt2-01a2b3", 0x1A2B3}, {"1A2B3", 0x1A2B3},
      {"00000", 0},            {"XXXG1234", 0},          {"ZZZ12-34", 0x12},
      {"12", 0x12},            {"", 0},                  {"FFFFFFFFFF", 0xFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(SerialSuffixValue(c.text), c.value) << c.text;
  EXPECT_EQ(SerialSuffix("abc"), "abc");
  EXPECT_EQ(SerialSuffix("KT2-01A2B3"), "1A2B3");
}

TEST(SerialNumber, FallbackSerialTextIsZeroAndTheConfiguredSuffix) {
  uint8_t text[wire::serial_text::kSize];
  std::memset(text, 0xEE, sizeof text);
  EncodeFallbackSerialText("KT2-01A2B3", text);
  const uint8_t expected[24] = {'0', 0, '1', 0, 'A', 0, '2', 0, 'B', 0, '3', 0};
  EXPECT_EQ(0, std::memcmp(text, expected, sizeof expected));
}

}  // namespace
