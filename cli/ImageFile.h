// Image files of the command line: raw bytes, read whole before anything touches the chip
// and written only after a read has succeeded, through a temporary file and a rename.
// "-" stands for standard input or output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct LoadedImage {
  std::vector<uint8_t> bytes;  // the part's size: the file, then 0xFF
  uint64_t fileBytes = 0;      // how many came from the file
};

// Reads an image for a part of partBytes bytes. False with *error for a missing, unreadable
// or non-regular file and for a file larger than the part (nothing is read then beyond what
// tells its size).
bool LoadImage(const std::string& path, uint32_t partBytes, LoadedImage* image,
               std::string* error);

// Writes the bytes to path so that a regular file holds either its old contents or all the
// new ones; a device, a named pipe or a terminal is written into in place (never replaced);
// "-" writes to standard output. False with *error.
bool SaveImage(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

}  // namespace cli
