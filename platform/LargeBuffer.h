// SPDX-License-Identifier: MIT
// An allocator for the few buffers that hold a whole chip: a simulated chip's memory array
// and a job's image. Such a buffer is touched page by page as it is filled, and with 4 KiB
// pages every page costs a fault: 4,096 for a 16 MiB chip, taken under the process's memory
// lock, so several units filling their chips at once wait for each other. Buffers of at least
// kLargeBufferBytes are mapped on their own and offered to the kernel for 2 MiB pages
// (transparent huge pages, where the system allows them for regions that ask); smaller ones
// come from the ordinary heap. The contents and the interface are those of std::allocator.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>

namespace platform {

inline constexpr std::size_t kHugePageBytes = 2u * 1024 * 1024;
inline constexpr std::size_t kLargeBufferBytes = kHugePageBytes;

// Maps bytes (rounded up to whole huge pages) of zeroed memory; nullptr when that fails.
void* MapLargeBuffer(std::size_t bytes);
void UnmapLargeBuffer(void* address, std::size_t bytes);

template <typename T>
struct LargeBufferAllocator {
  using value_type = T;

  LargeBufferAllocator() noexcept = default;
  template <typename U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kLargeBufferBytes) return std::allocator<T>().allocate(count);
    void* address = MapLargeBuffer(bytes);
    if (!address) throw std::bad_alloc();
    return static_cast<T*>(address);
  }

  void deallocate(T* pointer, std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kLargeBufferBytes) std::allocator<T>().deallocate(pointer, count);
    else UnmapLargeBuffer(pointer, bytes);
  }

  template <typename U>
  bool operator==(const LargeBufferAllocator<U>&) const noexcept { return true; }
  template <typename U>
  bool operator!=(const LargeBufferAllocator<U>&) const noexcept { return false; }
};

}  // namespace platform
