// SPDX-License-Identifier: MIT
// Image files of both front ends: raw bytes, Intel HEX or S-records, read whole before anything
// touches the chip and written only after a read has succeeded, through a temporary file and a
// rename.
// "-" stands for standard input or output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/ImageFormats.h"

namespace chipwright {

struct LoadedImage {
  std::vector<uint8_t> bytes;  // the part's size: the file, then 0xFF
  uint64_t fileBytes = 0;      // how many came from the file
};

// Reads an image for a part of partBytes bytes. False with *error for a missing, unreadable
// or non-regular file and for a file larger than the part (nothing is read then beyond what
// tells its size).
bool LoadImage(const std::string& path, uint32_t partBytes, LoadedImage* image,
               std::string* error);

// How an image file is read and written: its format and, for S-records, the address width
// (0: the smallest that holds the last address).
struct ImageFileFormat {
  ImageFormat format = ImageFormat::kBinary;
  int sRecordAddressBytes = 0;
};

// The format --format names (when not empty: bin, ihex or srec) or else the file's
// extension names. False with *error for an unknown --format.
bool ChooseImageFormat(const std::string& path, const std::string& formatOption,
                       ImageFileFormat* format, std::string* error);

// Reads an image of size bytes that stands for the part's addresses base … base + size - 1:
// a binary file from its first byte (as LoadImage), a text file by its records' absolute
// addresses, every record checked (bytes no record writes are 0xFF). fileBytes is how many
// bytes the file gave. False with *error naming the file and, for a bad record, its line.
bool LoadImageFile(const std::string& path, const ImageFileFormat& format, uint32_t base,
                   uint32_t size, LoadedImage* image, std::string* error);

// Saves bytes that stand for the addresses from base on, in the format (as SaveImage).
bool SaveImageFile(const std::string& path, const ImageFileFormat& format, uint32_t base,
                   const std::vector<uint8_t>& bytes, std::string* error,
                   const std::function<bool()>& stopped = {});

// Writes the bytes to path so that a regular file holds either its old contents or all the
// new ones; a device, a named pipe or a terminal is written into in place (never replaced);
// "-" writes to standard output. False with *error. A named pipe without a reader, or one
// whose reader takes nothing, is waited for; stopped (when given) is asked meanwhile, about
// every 20 ms, and true gives up the write (errno EINTR).
bool SaveImage(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error,
               const std::function<bool()>& stopped = {});

}  // namespace chipwright
