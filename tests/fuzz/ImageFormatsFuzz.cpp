// SPDX-License-Identifier: MIT
// Intel HEX and S-record image files: any text is decoded or refused with a reason; a decoded
// image stays within the part's range, and encoded again it decodes to the same bytes.
// Input: 1 byte of part size (in 256-byte units, +1), then the file's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/ImageFormats.h"

using namespace chipwright;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const uint32_t partBytes = (uint32_t{data[0]} + 1) * 256;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  for (const bool hex : {true, false}) {
    DecodedImage image;
    std::string error;
    const bool decoded = hex ? DecodeIntelHex(text, 0, partBytes, &image, &error)
                             : DecodeSRecord(text, 0, partBytes, &image, &error);
    if (!decoded) {
      if (error.empty()) std::abort();
      continue;
    }
    if (image.bytes.size() != partBytes || image.dataBytes > partBytes ||
        image.highestAddress > partBytes) {
      std::abort();
    }
    const std::string again = hex ? EncodeIntelHex(image.bytes, 0) : EncodeSRecord(image.bytes, 0);
    DecodedImage back;
    const bool redecoded = hex ? DecodeIntelHex(again, 0, partBytes, &back, &error)
                               : DecodeSRecord(again, 0, partBytes, &back, &error);
    if (!redecoded || back.bytes != image.bytes) std::abort();
  }
  return 0;
}
