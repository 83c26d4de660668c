// SPDX-License-Identifier: MIT
#include "platform/MessageCatalogue.h"

#include <cstdint>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/ByteOrder.h"

namespace platform {

namespace {

// The .mo header: magic, revision, entry count, offsets of the two string tables. Each
// table entry is a (length, offset) pair; every string is followed by a NUL.
constexpr uint32_t kMagic = 0x950412DE;
enum MoHeader : std::size_t { kCountAt = 8, kOriginalsAt = 12, kTranslationsAt = 16, kHeaderBytes = 28 };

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
  // The file's byte order is the one its magic number reads right in.
  bool bigEndian = false;
  auto word = [&](uint64_t at) { return bigEndian ? LoadBe32(data + at) : LoadLe32(data + at); };
  if (size < kHeaderBytes) {
    *error = "too short for a message catalogue";
    return false;
  }
  bigEndian = LoadBe32(data) == kMagic;
  if (!bigEndian && LoadLe32(data) != kMagic) {
    *error = "not a message catalogue (.mo)";
    return false;
  }
  const uint64_t count = word(kCountAt);
  const uint64_t originals = word(kOriginalsAt);
  const uint64_t translations = word(kTranslationsAt);
  if (originals + count * 8 > size || translations + count * 8 > size) {
    *error = "its string tables reach beyond its end";
    return false;
  }
  // A string of the table at `entry`, when it lies within the file and ends with its NUL.
  auto string = [&](uint64_t entry, std::string_view* text) {
    const uint64_t length = word(entry), offset = word(entry + 4);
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
