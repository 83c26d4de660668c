// SPDX-License-Identifier: MIT
#include "platform/MessageCatalogue.h"

#include <cstdint>
#include <cstring>

#include "platform/AtomicFile.h"

namespace platform {

namespace {

// The .mo header: magic, revision, entry count, offsets of the two string tables. Each
// table entry is a (length, offset) pair; every string is followed by a NUL.
constexpr uint32_t kMagic = 0x950412DE;
constexpr uint32_t kMagicSwapped = 0xDE120495;
constexpr std::size_t kCountOffset = 8;
constexpr std::size_t kOriginalsOffset = 12;
constexpr std::size_t kTranslationsOffset = 16;
constexpr std::size_t kHeaderBytes = 28;

}  // namespace

bool MessageCatalogue::Load(const std::string& path, std::string* error) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes, error)) return false;
  if (!Parse(std::move(bytes), error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool MessageCatalogue::Parse(std::string bytes, std::string* error) {
  m_entries.clear();
  m_bytes = std::move(bytes);
  const std::size_t size = m_bytes.size();
  const auto* data = reinterpret_cast<const unsigned char*>(m_bytes.data());
  auto word = [&](std::size_t at, bool swapped) {
    const uint32_t little = uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
                            uint32_t{data[at + 3]} << 24;
    const uint32_t big = uint32_t{data[at + 3]} | uint32_t{data[at + 2]} << 8 | uint32_t{data[at + 1]} << 16 |
                         uint32_t{data[at]} << 24;
    return swapped ? big : little;
  };
  if (size < kHeaderBytes) {
    *error = "too short for a message catalogue";
    return false;
  }
  const uint32_t magic = word(0, false);
  if (magic != kMagic && magic != kMagicSwapped) {
    *error = "not a message catalogue (.mo)";
    return false;
  }
  const bool swapped = magic == kMagicSwapped;
  const uint64_t count = word(kCountOffset, swapped);
  const uint64_t originals = word(kOriginalsOffset, swapped);
  const uint64_t translations = word(kTranslationsOffset, swapped);
  if (originals + count * 8 > size || translations + count * 8 > size) {
    *error = "its string tables reach beyond its end";
    return false;
  }
  // A string of the table at `entry`, when it lies within the file and ends with its NUL.
  auto string = [&](uint64_t entry, std::string_view* text) {
    const uint64_t length = word(entry, swapped), offset = word(entry + 4, swapped);
    if (offset + length >= size || data[offset + length] != '\0') return false;
    *text = std::string_view(m_bytes.data() + offset, length);
    return true;
  };
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view original, translation;
    if (!string(originals + i * 8, &original) || !string(translations + i * 8, &translation)) {
      m_entries.clear();
      *error = "entry " + std::to_string(i) + " reaches beyond its end";
      return false;
    }
    // The entry of the empty text is the catalogue's header; a text with plural forms is
    // "singular\0plural", and is looked up by its singular.
    if (original.empty() || translation.empty()) continue;
    original = original.substr(0, original.find('\0'));
    m_entries.emplace(original, translation.data());
  }
  return true;
}

const char* MessageCatalogue::Find(std::string_view text) const {
  const auto found = m_entries.find(text);
  return found == m_entries.end() ? nullptr : found->second;
}

}  // namespace platform
