// SPDX-License-Identifier: MIT
#include "platform/TextFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextFormat, FormatsNumbersAsPrintfDoes) {
  EXPECT_EQ(platform::Format("%02Xh", 0x0Fu), "0Fh");
  EXPECT_EQ(platform::Format("%06llXh", 0x1F00ull), "001F00h");
  EXPECT_EQ(platform::Format("%.1f", 3.3), "3.3");
  EXPECT_EQ(platform::Format("%g", 1.8), "1.8");
  EXPECT_EQ(platform::Format("%s", ""), "");
}

// Texts around and well past the first buffer (64 bytes) come out whole.
TEST(TextFormat, LongTextsAreNotCut) {
  for (std::size_t length : {62u, 63u, 64u, 65u, 300u}) {
    const std::string word(length, 'x');
    const std::string text = platform::Format("[%s]", word.c_str());
    ASSERT_EQ(text.size(), length + 2) << length;
    EXPECT_EQ(text, "[" + word + "]");
  }
}

}  // namespace
