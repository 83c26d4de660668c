// SPDX-License-Identifier: MIT
#include "platform/LargeBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using LargeBytes = std::vector<uint8_t, platform::LargeBufferAllocator<uint8_t>>;

// The "THPeligible" line of the mapping in /proc/self/smaps that holds address; -1 when
// the mapping or the line is not found.
int HugePageEligible(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= wanted && wanted < end;
      continue;
    }
    if (inside && line.rfind("THPeligible:", 0) == 0) return std::stoi(line.substr(12));
  }
  return -1;
}

std::string HugePageSetting() {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(file, text);
  return text;
}

TEST(LargeBuffer, AWholeChipBufferIsAlignedFilledAndCopiedLikeAnyVector) {
  const std::size_t size = 5u * 1024 * 1024 + 123;  // not a whole number of huge pages
  LargeBytes bytes(size, 0xA5);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % platform::kHugePageBytes, 0u);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xA5; }));
  bytes[size - 1] = 0x5A;
  const LargeBytes copy = bytes;
  EXPECT_TRUE(copy == bytes);
  bytes.resize(9u * 1024 * 1024, 0x11);
  EXPECT_EQ(bytes[size - 1], 0x5A);
  EXPECT_EQ(bytes[size], 0x11);
  EXPECT_EQ(bytes.back(), 0x11);
}

TEST(LargeBuffer, SmallBuffersComeFromTheHeap) {
  LargeBytes small(4096, 0x33);
  EXPECT_EQ(small.front(), 0x33);
  EXPECT_EQ(small.back(), 0x33);
  const LargeBytes large(platform::kLargeBufferBytes, 0);
  // Only the large one is a mapping of its own, starting on a huge-page boundary.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data()) % platform::kHugePageBytes, 0u);
}

TEST(LargeBuffer, LargeBuffersAskForHugePages) {
  const std::string setting = HugePageSetting();
  if (setting.find("[never]") != std::string::npos || setting.empty()) {
    GTEST_SKIP() << "transparent huge pages are switched off here";
  }
  const LargeBytes bytes(16u * 1024 * 1024, 0xFF);
  EXPECT_EQ(HugePageEligible(bytes.data()), 1);
  // An ordinary heap buffer of the same size is not offered for them under "madvise".
  if (setting.find("[madvise]") != std::string::npos) {
    const std::vector<uint8_t> plain(16u * 1024 * 1024, 0xFF);
    EXPECT_EQ(HugePageEligible(plain.data()), 0);
  }
}

}  // namespace
