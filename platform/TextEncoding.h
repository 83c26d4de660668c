// SPDX-License-Identifier: MIT
// The encodings of profile files carried over from Windows: UTF-16 with a byte-order mark
// (what the Windows profile functions write when a file starts with one) and the Japanese
// code page CP932 (what they write by default on a Japanese system). Such files are read as
// UTF-8 and written back in their own encoding, through iconv.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class FileEncoding { kUtf8, kUtf16Le, kUtf16Be, kCp932 };

// The encoding of a file's bytes, and its text as UTF-8 in *text. UTF-16 is known by its
// byte-order mark (which is not part of the text); bytes that are not UTF-8 but are CP932
// are CP932; anything else is taken as it is (kUtf8, *text = bytes).
FileEncoding DecodeFileText(std::string_view bytes, std::string* text);

// UTF-8 text as the bytes of a file in the encoding (UTF-16 with its byte-order mark). False
// when the text holds a character the encoding has no place for, or is not UTF-8 itself
// where it must be converted; *bytes is then left empty.
bool EncodeFileText(std::string_view text, FileEncoding encoding, std::string* bytes);

// True when the bytes are well-formed UTF-8.
bool IsUtf8(std::string_view bytes);

}  // namespace platform
