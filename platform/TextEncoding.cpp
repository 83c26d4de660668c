// SPDX-License-Identifier: MIT
#include "platform/TextEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

constexpr std::string_view kUtf16LeMark("\xFF\xFE", 2);
constexpr std::string_view kUtf16BeMark("\xFE\xFF", 2);

// The whole of in converted, or false at the first byte sequence that has no conversion.
bool Convert(const char* to, const char* from, std::string_view in, std::string* out) {
  out->clear();
  iconv_t converter = ::iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result(in.size() * 2 + 16, '\0');
  // iconv takes the input as char** although it only reads it: it reads from a copy.
  std::string input(in);
  char* source = input.data();
  std::size_t sourceLeft = in.size();
  std::size_t used = 0;
  bool converted = true;
  while (sourceLeft > 0) {
    char* target = result.data() + used;
    std::size_t targetLeft = result.size() - used;
    const std::size_t done = ::iconv(converter, &source, &sourceLeft, &target, &targetLeft);
    used = result.size() - targetLeft;
    if (done != static_cast<std::size_t>(-1)) break;
    if (errno != E2BIG) {
      converted = false;  // EILSEQ: no conversion; EINVAL: cut off at the end
      break;
    }
    result.resize(result.size() * 2);
  }
  ::iconv_close(converter);
  if (!converted) return false;
  result.resize(used);
  *out = std::move(result);
  return true;
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t lead = static_cast<uint8_t>(bytes[i]);
    std::size_t length;
    uint32_t value;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const uint8_t next = static_cast<uint8_t>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF.
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

FileEncoding DecodeFileText(std::string_view bytes, std::string* text) {
  if (bytes.substr(0, 2) == kUtf16LeMark && Convert("UTF-8", "UTF-16LE", bytes.substr(2), text))
    return FileEncoding::kUtf16Le;
  if (bytes.substr(0, 2) == kUtf16BeMark && Convert("UTF-8", "UTF-16BE", bytes.substr(2), text))
    return FileEncoding::kUtf16Be;
  if (!IsUtf8(bytes) && Convert("UTF-8", "CP932", bytes, text)) return FileEncoding::kCp932;
  text->assign(bytes);
  return FileEncoding::kUtf8;
}

bool EncodeFileText(std::string_view text, FileEncoding encoding, std::string* bytes) {
  bytes->clear();
  std::string converted;
  switch (encoding) {
    case FileEncoding::kUtf8:
      bytes->assign(text);
      return true;
    case FileEncoding::kUtf16Le:
      if (!Convert("UTF-16LE", "UTF-8", text, &converted)) return false;
      *bytes = std::string(kUtf16LeMark) + converted;
      return true;
    case FileEncoding::kUtf16Be:
      if (!Convert("UTF-16BE", "UTF-8", text, &converted)) return false;
      *bytes = std::string(kUtf16BeMark) + converted;
      return true;
    case FileEncoding::kCp932:
      if (!Convert("CP932", "UTF-8", text, &converted)) return false;
      *bytes = std::move(converted);
      return true;
  }
  return false;
}

}  // namespace platform
