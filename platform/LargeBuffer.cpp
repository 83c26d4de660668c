// SPDX-License-Identifier: MIT
#include "platform/LargeBuffer.h"

#include <cstdint>

namespace platform {

namespace {

std::size_t RoundUpToHugePages(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

}  // namespace

void* MapLargeBuffer(std::size_t bytes) {
  const std::size_t length = RoundUpToHugePages(bytes);
  if (length < bytes) return nullptr;
  // A huge page needs a 2 MiB aligned address: map one huge page more than asked and give
  // back the unaligned head and the rest of the tail.
  const std::size_t mapped = length + kHugePageBytes;
  void* start = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) return nullptr;
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t aligned = (first + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  if (aligned > first) ::munmap(start, aligned - first);
  const std::uintptr_t end = first + mapped;
  if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  void* buffer = reinterpret_cast<void*>(aligned);
  // Only advice: where huge pages are switched off the buffer works with ordinary ones.
  ::madvise(buffer, length, MADV_HUGEPAGE);
  return buffer;
}

void UnmapLargeBuffer(void* address, std::size_t bytes) {
  if (address) ::munmap(address, RoundUpToHugePages(bytes));
}

}  // namespace platform
