// SPDX-License-Identifier: MIT
#include "dialogs/SectorBox.h"

#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/AtomicFile.h"
#include "platform/Language.h"

namespace chipwright {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text as a signed decimal number, as the usual string-to-integer rules read it: leading
// blanks, a sign, the digits up to the first other character, 0 without digits; beyond the
// 32-bit range it stays at the nearest end.
int32_t DecimalOf(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
    ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

enum class Field { kNone, kName, kSize, kStart, kEnd };

Field FieldOf(std::string_view element) {
  if (element == "name") return Field::kName;
  if (element == "size") return Field::kSize;
  if (element == "addr_s") return Field::kStart;
  if (element == "addr_e") return Field::kEnd;
  return Field::kNone;
}

struct ReaderDeleter {
  void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

std::string_view ViewOf(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Walks the nodes of the file. An element start names the field that the next text fills;
// an end tag clears it, so that an empty element gives an empty value.
class SectorFileReader {
 public:
  explicit SectorFileReader(std::vector<SectorBoxList>* settings) : m_settings(settings) {}

  SectorFileStatus Read(xmlTextReader* reader) {
    int result;
    while ((result = xmlTextReaderRead(reader)) == 1) {
      switch (xmlTextReaderNodeType(reader)) {
        case XML_READER_TYPE_DOCUMENT_TYPE:
        case XML_READER_TYPE_ENTITY_REFERENCE:
        case XML_READER_TYPE_ENTITY:
          return SectorFileStatus::kRefused;
        case XML_READER_TYPE_ELEMENT: {
          std::string_view name = ViewOf(xmlTextReaderConstName(reader));
          StartElement(name);
          if (xmlTextReaderIsEmptyElement(reader) && !EndElement(name))
            return SectorFileStatus::kMalformed;
          break;
        }
        case XML_READER_TYPE_END_ELEMENT:
          if (!EndElement(ViewOf(xmlTextReaderConstName(reader))))
            return SectorFileStatus::kMalformed;
          break;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
          if (!Text(ViewOf(xmlTextReaderConstValue(reader)))) return SectorFileStatus::kMalformed;
          break;
        default:
          break;
      }
    }
    return result == 0 ? SectorFileStatus::kRead : SectorFileStatus::kMalformed;
  }

 private:
  void StartElement(std::string_view name) {
    if (name == "data") {
      m_record = SectorBoxList();
      m_inRecord = true;
    } else if (name == "item") {
      m_range = SectorRange();
    }
    Field field = FieldOf(name);
    if (field != Field::kNone) m_pending = field;
  }

  bool EndElement(std::string_view name) {
    m_pending = Field::kNone;
    if (name == "item" && m_inRecord) {
      if (m_record.ranges.size() < kSectorRangeCapacity) m_record.ranges.push_back(m_range);
    } else if (name == "data" && m_inRecord) {
      if (m_settings->size() >= static_cast<std::size_t>(kMaxSectorSettings)) return false;
      m_settings->push_back(std::move(m_record));
      m_inRecord = false;
    }
    return true;
  }

  bool Text(std::string_view text) {
    switch (m_pending) {
      case Field::kName:
        if (text.size() > kMaxSettingNameBytes) return false;
        m_record.settingName = std::string(text);
        break;
      case Field::kSize:
        m_record.sectorSizeKb = static_cast<uint32_t>(DecimalOf(text));
        break;
      case Field::kStart:
        m_range.start = static_cast<uint32_t>(DecimalOf(text));
        break;
      case Field::kEnd:
        m_range.end = static_cast<uint32_t>(DecimalOf(text));
        break;
      case Field::kNone:
        break;
    }
    m_pending = Field::kNone;
    return true;
  }

  std::vector<SectorBoxList>* m_settings;
  SectorBoxList m_record;
  SectorRange m_range;
  bool m_inRecord = false;
  Field m_pending = Field::kNone;
};

void IgnoreXmlError(void*, xmlErrorPtr) {}

}  // namespace

bool SameSettingName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

SectorFileStatus ParseSectorFile(std::string_view text, std::vector<SectorBoxList>* settings) {
  if (text.size() > kMaxSectorFileBytes) return SectorFileStatus::kMalformed;
  // No network, no external or internal document type definition loaded, entities never
  // substituted; errors are the status, not text on stderr.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlTextReader, ReaderDeleter> reader(
      xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
  if (!reader) return SectorFileStatus::kMalformed;
  xmlTextReaderSetStructuredErrorHandler(reader.get(), IgnoreXmlError, nullptr);
  return SectorFileReader(settings).Read(reader.get());
}

bool FormatSectorFile(const std::vector<SectorBoxList>& settings, std::string* text) {
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return false;
  xmlTextWriterPtr writer = xmlNewTextWriterMemory(buffer, 0);
  if (!writer) {
    xmlBufferFree(buffer);
    return false;
  }
  auto name = [](const char* text) { return reinterpret_cast<const xmlChar*>(text); };
  bool ok = xmlTextWriterSetIndent(writer, 1) >= 0 &&
            xmlTextWriterSetIndentString(writer, name("  ")) >= 0 &&
            xmlTextWriterStartDocument(writer, "1.0", "UTF-8", nullptr) >= 0 &&
            xmlTextWriterStartElement(writer, name("root")) >= 0;
  auto element = [&](const char* tag, const std::string& value) {
    ok = ok && xmlTextWriterStartElement(writer, name(tag)) >= 0 &&
         xmlTextWriterWriteString(writer, name(value.c_str())) >= 0 &&
         xmlTextWriterFullEndElement(writer) >= 0;
  };
  // Numbers go out as the reader takes them in, signed 32-bit decimals, so that a value a
  // file gave as negative is written back as it came and reads again the same.
  auto number = [](uint32_t value) { return std::to_string(static_cast<int32_t>(value)); };
  for (const SectorBoxList& setting : settings) {
    ok = ok && xmlTextWriterStartElement(writer, name("data")) >= 0;
    element("name", setting.settingName);
    element("size", number(setting.sectorSizeKb));
    for (const SectorRange& range : setting.ranges) {
      ok = ok && xmlTextWriterStartElement(writer, name("item")) >= 0;
      element("addr_s", number(range.start));
      element("addr_e", number(range.end));
      ok = ok && xmlTextWriterFullEndElement(writer) >= 0;
    }
    ok = ok && xmlTextWriterFullEndElement(writer) >= 0;
  }
  ok = ok && xmlTextWriterFullEndElement(writer) >= 0 && xmlTextWriterEndDocument(writer) >= 0;
  xmlFreeTextWriter(writer);  // flushes into the buffer
  if (ok) {
    text->assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                 static_cast<std::size_t>(xmlBufferLength(buffer)));
  }
  xmlBufferFree(buffer);
  return ok;
}

CSectorBox::CSectorBox(std::string path) : m_path(std::move(path)) { LoadSectorFile(); }

SectorFileStatus CSectorBox::LoadSectorFile() {
  m_settings.clear();
  m_keepPrevious = false;
  struct stat info;
  std::string text;
  if (::stat(m_path.c_str(), &info) != 0) {
    m_loadStatus = SectorFileStatus::kMissing;
  } else if (S_ISREG(info.st_mode) &&
             static_cast<std::size_t>(info.st_size) > kMaxSectorFileBytes) {
    m_loadStatus = SectorFileStatus::kMalformed;
  } else if (!platform::ReadWholeFile(m_path, &text)) {
    // There but not readable: no settings, and a save must not replace what it never read.
    m_loadStatus = SectorFileStatus::kMissing;
    m_keepPrevious = true;
  } else {
    m_loadStatus = ParseSectorFile(text, &m_settings);
  }
  if (m_loadStatus == SectorFileStatus::kMalformed || m_loadStatus == SectorFileStatus::kRefused)
    m_keepPrevious = true;
  return m_loadStatus;
}

bool CSectorBox::SaveSectorFile(std::string* error) {
  std::string text;
  if (!FormatSectorFile(m_settings, &text)) {
    if (error) *error = platform::Tr("%1: a setting cannot be written as XML", {m_path});
    return false;
  }
  if (m_keepPrevious) {
    struct stat info;
    std::string previous;
    if (::stat(m_path.c_str(), &info) == 0) {
      if (!platform::ReadWholeFile(m_path, &previous, error)) return false;
      if (!platform::ReplaceFileAtomically(m_path + ".bak", previous, error)) return false;
    }
    m_keepPrevious = false;
  }
  return platform::ReplaceFileAtomically(m_path, text, error);
}

void CSectorBox::StoreSetting(const SectorBoxList& setting) {
  SectorBoxList copy = setting;
  if (copy.ranges.size() > kSectorRangeCapacity) copy.ranges.resize(kSectorRangeCapacity);
  for (SectorBoxList& kept : m_settings) {
    if (SameSettingName(kept.settingName, copy.settingName)) {
      kept = std::move(copy);
      return;
    }
  }
  m_settings.push_back(std::move(copy));
}

void CSectorBox::DeleteSetting(std::string_view name) {
  for (auto it = m_settings.begin(); it != m_settings.end(); ++it) {
    if (SameSettingName(it->settingName, name)) {
      m_settings.erase(it);
      return;
    }
  }
}

std::optional<SectorBoxList> CSectorBox::FindSetting(std::string_view name) const {
  for (const SectorBoxList& setting : m_settings) {
    if (SameSettingName(setting.settingName, name)) return setting;
  }
  return std::nullopt;
}

}  // namespace chipwright
