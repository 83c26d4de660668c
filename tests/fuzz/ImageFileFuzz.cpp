// SPDX-License-Identifier: MIT
// Image files of the command line: any contents load for a part of any size up to 64 KiB, or
// are refused with a reason; a loaded image has the part's size, begins with the file and is
// filled with 0xFF after it. Input: 2 bytes of part size (big-endian, +1), then the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/ImageFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const uint32_t partBytes = ((uint32_t{data[0]} << 8) | data[1]) + 1;
  const uint8_t* file = data + 2;
  const std::size_t fileBytes = size - 2;
  const int fd = ::memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (fileBytes > 0 && ::write(fd, file, fileBytes) != static_cast<ssize_t>(fileBytes)) std::abort();
  chipwright::LoadedImage image;
  std::string error;
  const bool loaded = chipwright::LoadImage("/proc/self/fd/" + std::to_string(fd), partBytes, &image, &error);
  ::close(fd);
  if (loaded != (fileBytes <= partBytes)) std::abort();
  if (!loaded) return error.empty() ? (std::abort(), 0) : 0;
  if (image.bytes.size() != partBytes || image.fileBytes != fileBytes) std::abort();
  if (fileBytes > 0 && std::memcmp(image.bytes.data(), file, fileBytes) != 0) std::abort();
  for (std::size_t i = fileBytes; i < partBytes; ++i) {
    if (image.bytes[i] != 0xFF) std::abort();
  }
  return 0;
}
