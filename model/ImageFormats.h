// SPDX-License-Identifier: MIT
// Image files in the two text formats of programmer tools besides raw binary: Intel HEX and
// Motorola S-record. A file is decoded into an image of the part's range (bytes no record
// writes stay 0xFF) with every record checked — syntax, checksum, address inside the range,
// no byte written twice — and an image is encoded back into records. Errors name the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chipwright {

enum class ImageFormat { kBinary, kIntelHex, kSRecord };

// The format a file name's extension names: ".hex", ".ihex", ".ihx" are Intel HEX; ".srec",
// ".s19", ".s28", ".s37", ".mot" are S-records (letter case ignored); anything else binary.
ImageFormat ImageFormatOfPath(std::string_view path);
// The format named by a --format value: "bin", "binary", "ihex", "hex", "srec"; none for
// anything else.
std::optional<ImageFormat> ImageFormatNamed(std::string_view name);
const char* ImageFormatName(ImageFormat format);  // "binary", "Intel HEX", "S-record"

// What a decoded file held.
struct DecodedImage {
  std::vector<uint8_t> bytes;  // size bytes: the records' data at their addresses, else 0xFF
  uint64_t dataBytes = 0;      // how many bytes the records wrote
  uint32_t highestAddress = 0;  // one past the last byte written, relative to base
};

// Decodes a whole file. Record addresses are absolute; the image stands for addresses
// base … base + size - 1, and a record outside that range is an error (so is a second
// write of the same address, a bad checksum, a malformed line, a line longer than any
// record can be, and a file that ends before its end record). False with *error.
bool DecodeIntelHex(std::string_view text, uint32_t base, uint32_t size, DecodedImage* image,
                    std::string* error);
bool DecodeSRecord(std::string_view text, uint32_t base, uint32_t size, DecodedImage* image,
                   std::string* error);

// Encodes every byte of the image at base + offset: Intel HEX with 32 data bytes a record
// and extended linear address records where the upper 16 bits change; S-records with an S0
// header, S1, S2 or S3 data records (addressBytes 2, 3 or 4; 0, or a width too narrow for
// the last address: the smallest that holds it), a count record and the matching end record. Lines end with "\n".
std::string EncodeIntelHex(const std::vector<uint8_t>& image, uint32_t base);
std::string EncodeSRecord(const std::vector<uint8_t>& image, uint32_t base, int addressBytes = 0);
// The S-record address width an extension asks for: ".s19" 2, ".s28" 3, ".s37" 4, else 0.
int SRecordAddressBytesOfPath(std::string_view path);

}  // namespace chipwright
