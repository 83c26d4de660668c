// SPDX-License-Identifier: MIT
#include "platform/ProfileFile.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/Language.h"
#include "platform/TextEncoding.h"

namespace platform {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr uint32_t kNone = UINT32_MAX;

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// FNV-1a over the case-folded name, started from the seed.
uint32_t HashNoCase(std::string_view text, uint32_t seed) {
  uint64_t h = 0xCBF29CE484222325ull ^ seed;
  for (char c : text) {
    h ^= static_cast<unsigned char>(FoldCase(c));
    h *= 0x100000001B3ull;
  }
  return static_cast<uint32_t>(h ^ (h >> 32));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Length of the longest prefix of text that holds at most maxChars UTF-8 characters.
std::size_t CutToCharacters(std::string_view text, std::size_t maxChars) {
  if (text.size() <= maxChars) return text.size();
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == maxChars) return i;
      ++chars;
    }
  }
  return text.size();
}

// A value as a signed decimal integer, saturating at the range of int.
int ParseProfileInt(std::string_view text);

enum class LineKind : uint8_t { kOther, kSection, kKey };

// One line of the file, as offsets into the text chunk that holds it. Offsets rather than
// views keep copies of a profile valid without fixing pointers up.
struct Line {
  uint32_t chunk = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  // Section name or key, relative to the start of the line.
  uint32_t nameOffset = 0;
  uint32_t nameLength = 0;
  // Key lines: the value as it is read, relative to the start of the line.
  uint32_t valueOffset = 0;
  uint32_t valueLength = 0;
  LineKind kind = LineKind::kOther;
  // Key lines: a later line of a key its section holds already, which lookups never give.
  // Kept by the index.
  mutable bool duplicate = false;
  // The line ended in the style (CRLF or LF) that the file's first line does not use; it is
  // written back with its own ending, so that foreign lines survive byte for byte.
  bool otherLineEnd = false;
};

// Fills in kind, name and value of a line from its text.
void ClassifyLine(std::string_view text, Line* line) {
  line->kind = LineKind::kOther;
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  if (start == text.size()) return;
  char first = text[start];
  if (first == ';' || first == '#') return;
  if (first == '[') {
    std::size_t nameStart = start + 1;
    std::size_t close = text.find(']', nameStart);
    std::size_t nameEnd = close == std::string_view::npos ? text.size() : close;
    while (nameStart < nameEnd && IsBlank(text[nameStart])) ++nameStart;
    while (nameEnd > nameStart && IsBlank(text[nameEnd - 1])) --nameEnd;
    line->kind = LineKind::kSection;
    line->nameOffset = static_cast<uint32_t>(nameStart);
    line->nameLength = static_cast<uint32_t>(nameEnd - nameStart);
    return;
  }
  std::size_t equals = text.find('=', start);
  if (equals == std::string_view::npos) return;
  std::size_t keyEnd = equals;
  while (keyEnd > start && IsBlank(text[keyEnd - 1])) --keyEnd;
  if (keyEnd == start) return;  // "=value" names no key
  std::size_t valueStart = equals + 1;
  std::size_t valueEnd = text.size();
  while (valueStart < valueEnd && IsBlank(text[valueStart])) ++valueStart;
  while (valueEnd > valueStart && IsBlank(text[valueEnd - 1])) --valueEnd;
  std::string_view value = text.substr(valueStart, valueEnd - valueStart);
  if (const void* nul = std::memchr(value.data(), '\0', value.size()))
    value = value.substr(0, static_cast<const char*>(nul) - value.data());
  value = value.substr(0, CutToCharacters(value, ProfileFile::kMaxValueLength));
  line->kind = LineKind::kKey;
  line->nameOffset = static_cast<uint32_t>(start);
  line->nameLength = static_cast<uint32_t>(keyEnd - start);
  line->valueOffset = static_cast<uint32_t>(valueStart);
  line->valueLength = static_cast<uint32_t>(value.size());
}

// Open-addressing hash table from a name to an item number. Neither names nor groups are
// stored, which keeps a slot at eight bytes: the caller's match function tells whether a
// candidate item is the one looked for (right group, same name).
class FlatIndex {
 public:
  void Reset(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    m_slots.assign(capacity, Slot{});
    m_mask = capacity - 1;
    m_count = 0;
  }

  template <class Match>
  uint32_t Find(uint32_t hash, Match match) const {
    if (m_slots.empty()) return kNone;
    for (std::size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
      const Slot& slot = m_slots[i];
      if (slot.item == kNone) return kNone;
      if (slot.hash == hash && match(slot.item)) return slot.item;
    }
  }

  // Adds the item unless a matching item is there already (the first one wins); false when
  // it was not added.
  template <class Match>
  bool Insert(uint32_t hash, uint32_t item, Match match) {
    if (m_slots.empty() || (m_count + 1) * 2 > m_slots.size()) Grow();
    for (std::size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
      Slot& slot = m_slots[i];
      if (slot.item == kNone) {
        slot = Slot{hash, item};
        ++m_count;
        return true;
      }
      if (slot.hash == hash && match(slot.item)) return false;
    }
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t item = kNone;
  };

  void Grow() {
    std::vector<Slot> old = std::move(m_slots);
    Reset(old.empty() ? 8 : old.size());
    for (const Slot& slot : old) {
      if (slot.item == kNone) continue;
      std::size_t i = slot.hash & m_mask;
      while (m_slots[i].item != kNone) i = (i + 1) & m_mask;
      m_slots[i] = slot;
      ++m_count;
    }
  }

  std::vector<Slot> m_slots;
  std::size_t m_mask = 0;
  std::size_t m_count = 0;
};

bool ValidSectionName(std::string_view name) {
  return name.find_first_of("]\r\n") == std::string_view::npos;
}

bool ValidKeyName(std::string_view name) {
  if (name.find_first_of("=\r\n") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start < name.size() && IsBlank(name[start])) ++start;
  // A key that reads back as a comment or a section could never be found again.
  return start < name.size() && name[start] != ';' && name[start] != '#' && name[start] != '[';
}

std::string CleanValue(std::string_view value) {
  if (const void* nul = std::memchr(value.data(), '\0', value.size()))
    value = value.substr(0, static_cast<const char*>(nul) - value.data());
  std::string cleaned(value);
  for (char& c : cleaned) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return cleaned;
}

}  // namespace

struct ProfileFile::Impl {
  // chunks[0] is the loaded text; every line written later gets a chunk of its own.
  std::vector<std::string> chunks;
  std::vector<Line> lines;
  bool hasBom = false;
  bool crlf = false;
  // What the file was written in; the text above is always UTF-8.
  FileEncoding encoding = FileEncoding::kUtf8;

  // Derived from lines; rebuilt on demand after lines were inserted or removed.
  struct Section {
    uint32_t header;  // line of "[name]"
    uint32_t end;     // one past its last line
  };
  mutable bool indexDirty = true;
  mutable std::vector<Section> sections;
  mutable FlatIndex sectionIndex;  // name → first section of that name
  mutable FlatIndex keyIndex;      // (section, key) → first line of that key

  // The offsets of a line always lie inside its chunk.
  const char* LineStart(const Line& line) const { return chunks[line.chunk].data() + line.offset; }
  std::string_view LineText(const Line& line) const { return {LineStart(line), line.length}; }
  std::string_view Name(const Line& line) const {
    return {LineStart(line) + line.nameOffset, line.nameLength};
  }
  std::string_view Value(const Line& line) const {
    return {LineStart(line) + line.valueOffset, line.valueLength};
  }

  void Parse(std::string text) {
    chunks.clear();
    lines.clear();
    hasBom = false;
    crlf = false;
    std::size_t pos = 0;
    if (text.size() >= kUtf8Bom.size() && std::string_view(text).substr(0, 3) == kUtf8Bom) {
      hasBom = true;
      pos = kUtf8Bom.size();
    }
    chunks.push_back(std::move(text));
    const std::string& all = chunks[0];
    const char* data = all.data();
    const std::size_t size = all.size();
    lines.reserve(size / 24 + 4);
    bool firstLine = true;
    while (pos < size) {
      const void* newline = std::memchr(data + pos, '\n', size - pos);
      std::size_t end = newline ? static_cast<const char*>(newline) - data : size;
      std::size_t lineEnd = end;
      if (newline && lineEnd > pos && data[lineEnd - 1] == '\r') --lineEnd;
      if (firstLine && newline) {
        crlf = lineEnd != end;
        firstLine = false;
      }
      Line line;
      line.chunk = 0;
      line.offset = static_cast<uint32_t>(pos);
      line.length = static_cast<uint32_t>(lineEnd - pos);
      line.otherLineEnd = newline && (lineEnd != end) != crlf;
      ClassifyLine(std::string_view(data + pos, lineEnd - pos), &line);
      lines.push_back(line);
      pos = end + 1;
    }
    // Built at once, so that a loaded profile is never changed by a read.
    RebuildIndex();
  }

  uint32_t SectionHash(std::string_view name) const { return HashNoCase(name, 0); }
  uint32_t KeyHash(uint32_t section, std::string_view key) const {
    return HashNoCase(key, section + 1);
  }

  bool InSection(uint32_t lineNumber, uint32_t section) const {
    return lineNumber > sections[section].header && lineNumber < sections[section].end;
  }

  bool IsKeyOfSection(uint32_t lineNumber, uint32_t section, std::string_view key) const {
    return InSection(lineNumber, section) && EqualNoCase(Name(lines[lineNumber]), key);
  }

  void AddKeyToIndex(uint32_t section, uint32_t lineNumber) const {
    const std::string_view key = Name(lines[lineNumber]);
    const bool added = keyIndex.Insert(KeyHash(section, key), lineNumber, [&](uint32_t other) {
      return IsKeyOfSection(other, section, key);
    });
    lines[lineNumber].duplicate = !added;
  }

  void AddSectionToIndex(uint32_t section) const {
    std::string_view name = Name(lines[sections[section].header]);
    sectionIndex.Insert(SectionHash(name), section, [&](uint32_t other) {
      return EqualNoCase(Name(lines[sections[other].header]), name);
    });
  }

  void EnsureIndex() const {
    if (indexDirty) RebuildIndex();
  }

  // The sections and both indexes, built in file order. Keys before the first section
  // belong to none and are never read.
  void RebuildIndex() const {
    std::size_t keyCount = 0;
    for (const Line& line : lines) keyCount += line.kind == LineKind::kKey;
    sections.clear();
    keyIndex.Reset(keyCount);
    for (uint32_t i = 0; i < lines.size(); ++i) {
      if (lines[i].kind == LineKind::kSection) {
        if (!sections.empty()) sections.back().end = i;
        sections.push_back(Section{i, kNone});
      } else if (lines[i].kind == LineKind::kKey && !sections.empty()) {
        AddKeyToIndex(static_cast<uint32_t>(sections.size() - 1), i);
      }
    }
    if (!sections.empty()) sections.back().end = static_cast<uint32_t>(lines.size());
    sectionIndex.Reset(sections.size());
    for (uint32_t s = 0; s < sections.size(); ++s) AddSectionToIndex(s);
    indexDirty = false;
  }

  uint32_t FindSection(std::string_view name) const {
    EnsureIndex();
    return sectionIndex.Find(SectionHash(name), [&](uint32_t s) {
      return EqualNoCase(Name(lines[sections[s].header]), name);
    });
  }

  uint32_t FindKey(uint32_t section, std::string_view key) const {
    return keyIndex.Find(KeyHash(section, key),
                         [&](uint32_t i) { return IsKeyOfSection(i, section, key); });
  }

  // FindKey, trying the given line first: when it is a key line of the section that is not
  // a later duplicate and bears the name, the index would give that very line.
  uint32_t FindKeyFrom(uint32_t section, std::string_view key, uint32_t guess) const {
    if (guess < lines.size() && lines[guess].kind == LineKind::kKey && !lines[guess].duplicate &&
        IsKeyOfSection(guess, section, key))
      return guess;
    return FindKey(section, key);
  }

  const Line* Lookup(std::string_view section, std::string_view key) const {
    uint32_t s = FindSection(section);
    if (s == kNone) return nullptr;
    uint32_t i = FindKey(s, key);
    return i == kNone ? nullptr : &lines[i];
  }

  Line MakeLine(std::string text) {
    Line line;
    line.chunk = static_cast<uint32_t>(chunks.size());
    line.offset = 0;
    line.length = static_cast<uint32_t>(text.size());
    chunks.push_back(std::move(text));
    ClassifyLine(chunks.back(), &line);
    return line;
  }

  void Set(std::string_view section, std::string_view key, std::string_view value) {
    if (!ValidSectionName(section) || !ValidKeyName(key)) return;
    std::string cleanValue = CleanValue(value);
    uint32_t s = FindSection(section);
    if (s == kNone) {
      // A new section at the end of the file.
      lines.push_back(MakeLine("[" + std::string(section) + "]"));
      lines.push_back(MakeLine(std::string(key) + "=" + cleanValue));
      uint32_t header = static_cast<uint32_t>(lines.size() - 2);
      sections.push_back(Section{header, static_cast<uint32_t>(lines.size())});
      AddSectionToIndex(static_cast<uint32_t>(sections.size() - 1));
      AddKeyToIndex(static_cast<uint32_t>(sections.size() - 1), header + 1);
      return;
    }
    uint32_t existing = FindKey(s, key);
    if (existing != kNone) {
      // The key keeps the spelling it has in the file.
      std::string keyText(Name(lines[existing]));
      lines[existing] = MakeLine(keyText + "=" + cleanValue);
      return;
    }
    uint32_t insertAt = sections[s].header + 1;
    for (uint32_t i = sections[s].end; i > sections[s].header + 1; --i) {
      if (lines[i - 1].kind == LineKind::kKey) {
        insertAt = i;
        break;
      }
    }
    Line line = MakeLine(std::string(key) + "=" + cleanValue);
    if (insertAt == lines.size()) {
      // Appending to the last section: nothing moves, the index stays valid.
      lines.push_back(line);
      sections[s].end = static_cast<uint32_t>(lines.size());
      AddKeyToIndex(s, insertAt);
    } else {
      lines.insert(lines.begin() + insertAt, line);
      indexDirty = true;
    }
  }

  // Removes the lines of ascending, non-overlapping ranges in one pass, so that removing
  // many duplicates costs no more than removing one block.
  void EraseLines(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    if (ranges.empty()) return;
    std::size_t kept = ranges.front().first;
    std::size_t next = 0;
    for (std::size_t i = ranges.front().first; i < lines.size(); ++i) {
      if (next < ranges.size() && i >= ranges[next].first) {
        if (i + 1 >= ranges[next].second) ++next;
        continue;
      }
      lines[kept++] = lines[i];
    }
    lines.resize(kept);
    indexDirty = true;
  }
};

ProfileFile::ProfileFile() : m_impl(std::make_unique<Impl>()) {}
ProfileFile::~ProfileFile() = default;
ProfileFile::ProfileFile(const ProfileFile& other)
    : m_impl(std::make_unique<Impl>(other.m_impl ? *other.m_impl : Impl{})) {}
ProfileFile& ProfileFile::operator=(const ProfileFile& other) {
  if (this != &other) m_impl = std::make_unique<Impl>(other.m_impl ? *other.m_impl : Impl{});
  return *this;
}
ProfileFile::ProfileFile(ProfileFile&&) noexcept = default;
ProfileFile& ProfileFile::operator=(ProfileFile&&) noexcept = default;

bool ProfileFile::Load(const std::string& path, int* errorNumber) {
  if (!m_impl) m_impl = std::make_unique<Impl>();
  std::string text;
  errno = 0;
  bool read = ReadWholeFile(path, &text);
  int readError = errno;
  if (read && text.size() >= UINT32_MAX) {
    read = false;
    readError = EFBIG;
  }
  if (!read) {
    m_impl->Parse(std::string());
    if (errorNumber) *errorNumber = readError ? readError : EIO;
    return false;
  }
  std::string decoded;
  const FileEncoding encoding = DecodeFileText(text, &decoded);
  m_impl->Parse(std::move(decoded));
  m_impl->encoding = encoding;
  if (errorNumber) *errorNumber = 0;
  return true;
}

ProfileFile ProfileFile::FromText(std::string_view text) {
  ProfileFile profile;
  if (text.size() >= UINT32_MAX) text = text.substr(0, UINT32_MAX - 1);
  profile.m_impl->Parse(std::string(text));
  return profile;
}

std::optional<std::string_view> ProfileFile::FindView(std::string_view section,
                                                      std::string_view key) const {
  if (!m_impl) return std::nullopt;
  const Line* line = m_impl->Lookup(section, key);
  if (!line) return std::nullopt;
  return m_impl->Value(*line);
}

std::optional<std::string> ProfileFile::Find(std::string_view section,
                                             std::string_view key) const {
  std::optional<std::string_view> value = FindView(section, key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key,
                                   std::string_view defaultValue) const {
  std::optional<std::string_view> value = FindView(section, key);
  return std::string(value ? *value : defaultValue);
}

int ProfileFile::GetInt(std::string_view section, std::string_view key, int defaultValue) const {
  std::optional<std::string_view> value = FindView(section, key);
  if (!value || value->empty()) return defaultValue;
  return ParseProfileInt(*value);
}

namespace {

int ParseProfileInt(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulated as a negative number, whose range reaches INT_MIN.
  long long magnitude = 0;
  bool saturated = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (saturated) continue;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > static_cast<long long>(INT_MAX) + 1) saturated = true;
  }
  if (negative) {
    if (saturated || magnitude > static_cast<long long>(INT_MAX) + 1) return INT_MIN;
    return static_cast<int>(-magnitude);
  }
  if (saturated || magnitude > INT_MAX) return INT_MAX;
  return static_cast<int>(magnitude);
}

}  // namespace

bool ProfileFile::HasSection(std::string_view section) const {
  return m_impl && m_impl->FindSection(section) != kNone;
}

ProfileFile::SectionHandle ProfileFile::FindSection(std::string_view section) const {
  SectionHandle handle;
  if (m_impl) handle.m_index = m_impl->FindSection(section);
  return handle;
}

std::optional<std::string_view> ProfileFile::FindView(SectionHandle section,
                                                      std::string_view key) const {
  if (!m_impl || !section.IsValid()) return std::nullopt;
  m_impl->EnsureIndex();
  if (section.m_index >= m_impl->sections.size()) return std::nullopt;
  uint32_t line = m_impl->FindKey(section.m_index, key);
  if (line == kNone) return std::nullopt;
  return m_impl->Value(m_impl->lines[line]);
}

std::optional<std::string_view> ProfileFile::FindView(SectionHandle section, std::string_view key,
                                                      KeyCursor* cursor) const {
  if (!m_impl || !section.IsValid()) return std::nullopt;
  m_impl->EnsureIndex();
  if (section.m_index >= m_impl->sections.size()) return std::nullopt;
  uint32_t line = m_impl->FindKeyFrom(section.m_index, key, cursor->m_nextLine);
  if (line == kNone) return std::nullopt;
  cursor->m_nextLine = line + 1;
  return m_impl->Value(m_impl->lines[line]);
}

int ProfileFile::GetInt(SectionHandle section, std::string_view key, int defaultValue) const {
  std::optional<std::string_view> value = FindView(section, key);
  if (!value || value->empty()) return defaultValue;
  return ParseProfileInt(*value);
}

std::vector<std::string> ProfileFile::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  if (!m_impl) return keys;
  uint32_t s = m_impl->FindSection(section);
  if (s == kNone) return keys;
  const Impl::Section& range = m_impl->sections[s];
  for (uint32_t i = range.header + 1; i < range.end; ++i) {
    if (m_impl->lines[i].kind == LineKind::kKey) keys.emplace_back(m_impl->Name(m_impl->lines[i]));
  }
  return keys;
}

void ProfileFile::SetString(std::string_view section, std::string_view key,
                            std::string_view value) {
  if (!m_impl) m_impl = std::make_unique<Impl>();
  m_impl->Set(section, key, value);
}

void ProfileFile::SetInt(std::string_view section, std::string_view key, int value) {
  SetString(section, key, std::to_string(value));
}

void ProfileFile::DeleteKey(std::string_view section, std::string_view key) {
  if (!m_impl) return;
  uint32_t s = m_impl->FindSection(section);
  if (s == kNone) return;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  const Impl::Section& range = m_impl->sections[s];
  for (uint32_t i = range.header + 1; i < range.end; ++i) {
    const Line& line = m_impl->lines[i];
    if (line.kind == LineKind::kKey && EqualNoCase(m_impl->Name(line), key))
      ranges.emplace_back(i, i + 1);
  }
  m_impl->EraseLines(ranges);
}

void ProfileFile::DeleteSection(std::string_view section) {
  if (!m_impl) return;
  m_impl->EnsureIndex();
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const Impl::Section& range : m_impl->sections) {
    if (EqualNoCase(m_impl->Name(m_impl->lines[range.header]), section))
      ranges.emplace_back(range.header, range.end);
  }
  m_impl->EraseLines(ranges);
}

std::string ProfileFile::ToText() const {
  std::string text;
  if (!m_impl) return text;
  const std::string_view eol = m_impl->crlf ? "\r\n" : "\n";
  const std::string_view otherEol = m_impl->crlf ? "\n" : "\r\n";
  std::size_t size = m_impl->hasBom ? kUtf8Bom.size() : 0;
  for (const Line& line : m_impl->lines) size += line.length + 2;
  text.reserve(size);
  if (m_impl->hasBom) text.append(kUtf8Bom);
  for (const Line& line : m_impl->lines) {
    text.append(m_impl->LineText(line));
    text.append(line.otherLineEnd ? otherEol : eol);
  }
  return text;
}

bool ProfileFile::Save(const std::string& path, std::string* error) const {
  const FileEncoding encoding = m_impl ? m_impl->encoding : FileEncoding::kUtf8;
  std::string bytes;
  if (!EncodeFileText(ToText(), encoding, &bytes)) {
    if (error) {
      *error = Tr("%1: a value has characters that the file's encoding (%2) cannot hold",
                  {path, encoding == FileEncoding::kCp932 ? "CP932" : "UTF-16"});
    }
    return false;
  }
  return ReplaceFileAtomically(path, bytes, error);
}

}  // namespace platform
