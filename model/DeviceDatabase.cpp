// SPDX-License-Identifier: MIT
#include "model/DeviceDatabase.h"

#include "platform/Language.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/ProfileFile.h"

namespace chipwright {

namespace {

constexpr std::string_view kHeaderSection = "Header";
constexpr std::string_view kSpiSection = "SPI_Device";
constexpr std::string_view kI2cSection = "I2C_Device";
// The rest of each SPI maker's list, from the first number [SPI_Device] lacks: the parts with
// four address bytes, which a reader of [SPI_Device] alone must not take for parts it could
// address, and the parts numbered after them.
constexpr std::string_view kSpiContinuedSection = "SPI_Device_Ext";
// From this file version on there are erase sets, and SPI part lines carry an erase field.
constexpr int kEraseSetVersion = 200;
constexpr int kI2cFields = 6;
// Numbers saturate at the 32-bit range, as the C conversion with a 32-bit long does.
constexpr int64_t kSaturation = int64_t{1} << 31;
// Decimal numbers of up to nine digits never come near it.
constexpr int kSafeDigits = 9;

inline bool IsSpace(char c) {
  // ' ', '\t', '\n', '\v', '\f', '\r'
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value of a decimal digit; above 9 for any other character.
inline unsigned DecimalDigit(char c) { return static_cast<unsigned char>(c) - unsigned{'0'}; }

inline std::string_view Trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The digit's value in bases up to 36, or 99 for a character that is no digit.
inline unsigned DigitValue(char c) {
  const unsigned decimal = static_cast<unsigned char>(c) - unsigned{'0'};
  if (decimal <= 9) return decimal;
  // Setting bit 5 turns 'A'…'Z' into 'a'…'z' and moves no other character onto a letter.
  const unsigned letter = (static_cast<unsigned char>(c) | 0x20u) - unsigned{'a'};
  return letter < 26 ? letter + 10 : 99;
}

// The string-to-integer conversion of the C library with a 32-bit long: leading white space,
// optional sign, for base 16 an optional "0x", digits up to the first that does not fit;
// beyond the 32-bit range the result saturates.
inline int32_t ConvertInteger(std::string_view text, unsigned base) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (base == 16 && i + 2 < text.size() && text[i] == '0' &&
      (text[i + 1] == 'x' || text[i + 1] == 'X') && DigitValue(text[i + 2]) < 16)
    i += 2;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const unsigned digit = DigitValue(text[i]);
    if (digit >= base) break;
    if (magnitude <= kSaturation) magnitude = magnitude * base + digit;
  }
  if (negative) return magnitude >= kSaturation ? INT32_MIN : static_cast<int32_t>(-magnitude);
  return magnitude >= kSaturation ? INT32_MAX : static_cast<int32_t>(magnitude);
}

// ParseNumber of a text without blanks at either end.
inline int32_t ParseTrimmedNumber(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return ConvertInteger(text.substr(2), 16);
  if (!text.empty() && (text.back() == 'h' || text.back() == 'H'))
    return ConvertInteger(text.substr(0, text.size() - 1), 16);
  return ConvertInteger(text, 10);
}

inline int32_t ParseNumberText(std::string_view text) { return ParseTrimmedNumber(Trim(text)); }

// ParseNumber of "0" followed by the element, the rule for list elements.
int32_t ParseListElement(std::string_view element) {
  char small[64];
  if (element.size() < sizeof small) {
    small[0] = '0';
    std::memcpy(small + 1, element.data(), element.size());
    return ParseNumber(std::string_view(small, element.size() + 1));
  }
  std::string prefixed = "0";
  prefixed.append(element);
  return ParseNumber(prefixed);
}

// Walks a comma list the way ParseByteList does: a field runs to the next comma or to the
// end of the text, and an empty text, or a text ending in a comma, has no field after its
// last comma. Fields are trimmed.
class FieldList {
 public:
  explicit FieldList(std::string_view text)
      : m_next(text.data()), m_end(text.data() + text.size()) {}

  bool AtEnd() const { return m_next >= m_end; }
  // Number of fields taken so far.
  int Taken() const { return m_taken; }

  // The next field; empty text when there is none.
  std::string_view NextText() {
    if (AtEnd()) return {};
    const char* const start = m_next;
    const void* comma = std::memchr(start, ',', static_cast<std::size_t>(m_end - start));
    const char* const end = comma ? static_cast<const char*>(comma) : m_end;
    TakeFieldEndingAt(end);
    return Trim(std::string_view(start, static_cast<std::size_t>(end - start)));
  }

  // ParseNumber of the next field; 0 when there is none.
  int32_t NextNumber() {
    if (AtEnd()) return 0;
    // Nearly every field is a short decimal number, perhaps after one blank, up to the comma.
    // Such a field is read here in one pass; anything else (more white space, a sign,
    // hexadecimal, stray characters, a number long enough to saturate) by the full rules.
    const char* p = m_next;
    if (*p == ' ') [[likely]] ++p;
    const char* const digits = p;
    uint32_t value = 0;
    for (; p < m_end; ++p) {
      const unsigned digit = DecimalDigit(*p);
      if (digit > 9) break;
      value = value * 10 + digit;
    }
    if (p - digits > kSafeDigits || (p < m_end && *p != ',')) return ParseTrimmedNumber(NextText());
    TakeFieldEndingAt(p);
    return static_cast<int32_t>(value);
  }

 private:
  // fieldEnd is the comma after the field or the end of the text.
  void TakeFieldEndingAt(const char* fieldEnd) {
    m_next = fieldEnd < m_end ? fieldEnd + 1 : m_end;
    ++m_taken;
  }

  const char* m_next;
  const char* m_end;
  int m_taken = 0;
};

// A key pattern taken apart once, so that the thousands of numbered keys the loader looks
// up are formed without parsing the pattern or allocating each time.
class KeyPattern {
 public:
  explicit KeyPattern(std::string_view pattern) {
    std::string literal;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i] != '%') {
        literal += pattern[i];
        continue;
      }
      if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
        literal += '%';
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      bool zeroFill = j < pattern.size() && pattern[j] == '0';
      if (zeroFill) ++j;
      int width = 0;
      while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && width < 100)
        width = width * 10 + (pattern[j++] - '0');
      if (j < pattern.size() && pattern[j] == 'd') {
        if (m_numbers.empty())
          m_text = std::move(literal);
        else
          m_numbers.back().literalAfter = std::move(literal);
        literal.clear();
        m_numbers.push_back(NumberField{zeroFill, width, std::string()});
        i = j;
      } else {
        literal += '%';
      }
    }
    if (m_numbers.empty())
      m_text = std::move(literal);
    else
      m_numbers.back().literalAfter = std::move(literal);
    // The text before the first number is written once, followed by room for the longest
    // rest the pattern can give.
    m_prefixLength = m_text.size();
    m_text.resize(m_prefixLength + LongestRest());
    m_length = 0;
  }

  // Replaces the text before the first number, for keys whose front changes from one run to
  // the next ("Device01_", "Device02_", … before "%03d").
  void SetPrefix(std::string_view prefix) {
    m_text.assign(prefix);
    m_prefixLength = m_text.size();
    m_text.resize(m_prefixLength + LongestRest());
    m_length = 0;
  }

  // The key for a number; the view stays valid until the next call.
  std::string_view Format(int number) {
    const bool negative = number < 0;
    const uint32_t magnitude =
        negative ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
    int digitCount = 1;
    for (uint32_t rest = magnitude; rest >= 10; rest /= 10) ++digitCount;
    char* out = m_text.data() + m_prefixLength;
    for (const NumberField& field : m_numbers) {
      out = WriteNumber(out, negative, magnitude, digitCount, field);
      if (!field.literalAfter.empty()) {
        std::memcpy(out, field.literalAfter.data(), field.literalAfter.size());
        out += field.literalAfter.size();
      }
    }
    m_lastNumber = number;
    m_length = static_cast<std::size_t>(out - m_text.data());
    return std::string_view(m_text.data(), m_length);
  }

  // Format of the number after the one formatted last. Runs of keys are formed this way:
  // the digits written already are counted up in place unless the number needs a new digit.
  std::string_view FormatNext() {
    if (m_length != 0 && m_numbers.size() == 1 && m_lastNumber >= 0 && m_lastNumber < INT_MAX) {
      const std::size_t numberEnd = m_length - m_numbers.front().literalAfter.size();
      for (std::size_t i = numberEnd; i-- > m_prefixLength;) {
        char& c = m_text[i];
        if (c == '9') {
          c = '0';
          continue;
        }
        if (DecimalDigit(c) > 9) break;  // a blank of the width: the number grows
        ++c;
        ++m_lastNumber;
        return std::string_view(m_text.data(), m_length);
      }
    }
    return Format(m_lastNumber + 1);
  }

 private:
  static constexpr int kMaxDigits = 10;  // of a 32-bit number

  struct NumberField {
    bool zeroFill;
    int width;
    std::string literalAfter;
  };

  // The number right-aligned in the field's width, written from its end: digits, then with
  // zero fill zeros up to the sign, the sign, and blanks up to the width.
  static char* WriteNumber(char* out, bool negative, uint32_t magnitude, int digitCount,
                           const NumberField& field) {
    const int sign = negative ? 1 : 0;
    char* const end = out + std::max(field.width, digitCount + sign);
    // Zero fill: the leading digits of a longer number are zeros.
    const char* const firstDigit = field.zeroFill ? out + sign : end - digitCount;
    char* p = end;
    do {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (p > firstDigit);
    if (negative) *--p = '-';
    while (p > out) *--p = ' ';
    return end;
  }

  std::size_t LongestRest() const {
    std::size_t longest = 0;
    for (const NumberField& field : m_numbers)
      longest += std::max<std::size_t>(field.width, kMaxDigits + 1) + field.literalAfter.size();
    return longest;
  }

  std::size_t m_prefixLength = 0;
  int m_lastNumber = 0;      // formatted last
  std::size_t m_length = 0;  // of the key formatted last; 0 until one is
  std::vector<NumberField> m_numbers;
  std::string m_text;
};

using Section = platform::ProfileFile::SectionHandle;
using KeyCursor = platform::ProfileFile::KeyCursor;

std::string_view ReadValue(const platform::ProfileFile& file, Section section,
                           std::string_view key) {
  std::optional<std::string_view> value = file.FindView(section, key);
  return value ? *value : std::string_view();
}

// Numbered keys mostly stand one after the other in the file: a cursor finds them fastest.
std::string_view ReadValue(const platform::ProfileFile& file, Section section,
                           std::string_view key, KeyCursor* cursor) {
  std::optional<std::string_view> value = file.FindView(section, key, cursor);
  return value ? *value : std::string_view();
}

int CountKeysIn(const platform::ProfileFile& file, Section section, KeyPattern& pattern) {
  KeyCursor cursor;
  int count = 0;
  for (std::string_view key = pattern.Format(1); !ReadValue(file, section, key, &cursor).empty();
       key = pattern.FormatNext())
    ++count;
  return count;
}

const char* InterfaceSection(InterfaceKind interface) {
  return interface == kInterfaceSpi ? "SPI_Device" : "I2C_Device";
}

std::string Format(const char* format, int a, int b = 0) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

// Why a parsed part cannot be used, or empty text when it can.
std::string SpiPartProblem(const MemoryDevice& part, int32_t manufacturerType,
                           const DeviceDatabase& database) {
  if (part.name.empty()) return platform::Tr("部品名がありません。");
  if (!IsDeviceTypeValue(manufacturerType))
    return Format(platform::Tr("メーカーの DeviceType %d は 0 (EEPROM) でも 1 (FLASH) でもありません。"),
                  manufacturerType);
  if (part.instSetIndex < 1 || part.instSetIndex > database.InstructionSetCount())
    return Format(platform::Tr("命令セット番号 %d に当たる SPI_Inst がありません (SPI_Inst は %d 件)。"),
                  part.instSetIndex, database.InstructionSetCount());
  if (part.eraseSetIndex > database.EraseSetCount())
    return Format(platform::Tr("消去セット番号 %d に当たる SPI_Erase がありません (SPI_Erase は %d 件)。"),
                  part.eraseSetIndex, database.EraseSetCount());
  if (part.dualQuadSetIndex > database.DualQuadSetCount())
    return Format(platform::Tr("DUAL/QUADセット番号 %d に当たる SPI_Quad がありません (SPI_Quad は %d 件)。"),
                  part.dualQuadSetIndex, database.DualQuadSetCount());
  if (part.quadModeIndex > database.QuadModeSetCount())
    return Format(platform::Tr("QUADモードセット番号 %d に当たる SPI_QuadEnable がありません "
                  "(SPI_QuadEnable は %d 件)。"),
                  part.quadModeIndex, database.QuadModeSetCount());
  if (part.memorySize <= 0) return Format(platform::Tr("メモリサイズ %d が正の値ではありません。"), part.memorySize);
  if (part.pageSize <= 0) return Format(platform::Tr("ページサイズ %d が正の値ではありません。"), part.pageSize);
  return std::string();
}

std::string I2cPartProblem(const MemoryDevice& part, int fieldCount) {
  if (fieldCount < kI2cFields)
    return Format(platform::Tr("フィールドが %d 個しかありません (%d 個必要です)。"), fieldCount, kI2cFields);
  if (part.name.empty()) return platform::Tr("部品名がありません。");
  if (part.memorySize <= 0) return Format(platform::Tr("メモリサイズ %d が正の値ではありません。"), part.memorySize);
  if (part.pageSize <= 0) return Format(platform::Tr("ページサイズ %d が正の値ではありません。"), part.pageSize);
  return std::string();
}

// The fields of an SPI part line into *part, a record made empty, every field set. Fields the
// line does not have read as 0.
void ParseSpiPartLine(std::string_view line, int32_t deviceType, int version,
                      MemoryDevice* part) {
  FieldList fields(line);
  part->name.append(fields.NextText());
  part->deviceType = DeviceTypeOfValue(deviceType);
  part->instSetIndex = fields.NextNumber();
  part->bitWidth = fields.NextNumber();
  part->memorySize = fields.NextNumber();
  part->addressType = fields.NextNumber();
  part->pageSize = fields.NextNumber();
  if (version >= kEraseSetVersion) {
    part->eraseSetIndex = fields.NextNumber();
    part->dualQuadSetIndex = fields.NextNumber();
    part->quadModeIndex = fields.NextNumber();
  } else if (fields.AtEnd()) {
    // An old line of six fields or fewer names no dual/quad and no quad-mode set.
    part->eraseSetIndex = -1;
    part->dualQuadSetIndex = -1;
    part->quadModeIndex = -1;
  } else {
    part->eraseSetIndex = -1;
    part->dualQuadSetIndex = fields.NextNumber();
    part->quadModeIndex = fields.NextNumber();
  }
  part->deviceAddress = 0;
}

// The fields of an I2C part line into *part, a record made empty; gives the number of fields
// the line has (at most six). A line with fewer than six fields is kept (refused) with what
// it has and zeros, never with values of the line before it.
int ParseI2cPartLine(std::string_view line, MemoryDevice* part) {
  FieldList fields(line);
  part->name.append(fields.NextText());
  part->deviceType = kDeviceEeprom;
  part->instSetIndex = 0;
  part->deviceAddress = fields.NextNumber();
  part->bitWidth = fields.NextNumber();
  part->memorySize = fields.NextNumber();
  part->addressType = fields.NextNumber();
  part->pageSize = fields.NextNumber();
  part->eraseSetIndex = 0;
  part->dualQuadSetIndex = 0;
  part->quadModeIndex = 0;
  return fields.Taken();
}

// Appends the values of the keys pattern % first, % first + 1, … up to the first missing or
// empty one; from 1 this is the consecutive run that CountKeys counts.
void AppendConsecutiveValues(const platform::ProfileFile& file, Section section,
                             KeyPattern& pattern, int first,
                             std::vector<std::string_view>* values) {
  KeyCursor cursor;
  for (std::string_view key = pattern.Format(first);; key = pattern.FormatNext()) {
    std::string_view value = ReadValue(file, section, key, &cursor);
    if (value.empty()) return;
    values->push_back(value);
  }
}

std::vector<std::string> ReadManufacturerNames(const platform::ProfileFile& file,
                                               Section section) {
  KeyPattern pattern("Manufacturer%02d");
  int count = CountKeysIn(file, section, pattern);
  std::vector<std::string> names;
  names.reserve(count);
  for (int k = 1; k <= count; ++k) {
    std::string_view name = ReadValue(file, section, pattern.Format(k));
    if (name.empty()) break;
    names.emplace_back(name);
  }
  return names;
}

std::vector<int32_t> ReadDeviceTypes(const platform::ProfileFile& file, Section section,
                                     std::size_t manufacturerCount) {
  std::vector<int32_t> deviceTypes;
  deviceTypes.reserve(manufacturerCount);
  KeyPattern deviceTypeKey("DeviceType%02d");
  for (std::size_t k = 1; k <= manufacturerCount; ++k)
    deviceTypes.push_back(file.GetInt(section, deviceTypeKey.Format(static_cast<int>(k)), 0));
  return deviceTypes;
}

// The sets "pattern 1" … up to the first missing or empty key, each decoded from its value.
template <class Set, class Decode>
std::vector<Set> ReadSets(const platform::ProfileFile& file, Section spi, const char* pattern,
                          Decode decode) {
  KeyPattern key(pattern);
  const int count = CountKeysIn(file, spi, key);
  std::vector<Set> sets;
  sets.reserve(count);
  for (int n = 1; n <= count; ++n) sets.push_back(decode(ReadValue(file, spi, key.Format(n))));
  return sets;
}

// A value of 0 means "not available".
SpiEraseSet DecodeEraseSet(std::string_view value) {
  uint8_t bytes[8] = {};
  ParseByteList(value, 7, bytes);
  int32_t values[7];
  for (int i = 0; i < 7; ++i) values[i] = bytes[i] == 0 ? -1 : bytes[i];
  SpiEraseSet set;
  set.serSizeKb = values[0];
  set.ber1SizeKb = values[1];
  set.ber2SizeKb = values[2];
  set.serOpcode = values[3];
  set.ber1Opcode = values[4];
  set.ber2Opcode = values[5];
  set.cerOpcode = values[6];
  return set;
}

// One half of a quad-mode record: the method byte and the operands that method uses.
void ReadQuadMethod(std::string_view value, uint8_t* half) {
  uint8_t bytes[3] = {};
  ParseByteList(value, 3, bytes);
  half[0] = bytes[0];
  if (bytes[0] == kQuadWrsr1 || bytes[0] == kQuadWrsr2 || bytes[0] == kQuadCommand)
    half[1] = bytes[1];
  if (bytes[0] == kQuadWrsr2) half[2] = bytes[2];
}

// The enable entries make the table, the disable entry of the same number fills the second
// half; disable entries without an enable entry are ignored.
std::vector<SpiQuadModeSet> ReadQuadModeSets(const platform::ProfileFile& file, Section spi) {
  KeyPattern enableKey("SPI_QuadEnable_%03d");
  const int enableCount = CountKeysIn(file, spi, enableKey);
  std::vector<SpiQuadModeSet> sets(enableCount);
  for (int n = 1; n <= enableCount; ++n) {
    ReadQuadMethod(ReadValue(file, spi, enableKey.Format(n)),
                   sets[n - 1].bytes + SpiQuadModeSet::kEnableOffset);
  }
  KeyPattern disableKey("SPI_QuadDisable_%03d");
  const int disableCount = CountKeysIn(file, spi, disableKey);
  for (int n = 1; n <= disableCount && n <= enableCount; ++n) {
    ReadQuadMethod(ReadValue(file, spi, disableKey.Format(n)),
                   sets[n - 1].bytes + SpiQuadModeSet::kDisableOffset);
  }
  return sets;
}

}  // namespace

int32_t ParseNumber(std::string_view text) { return ParseNumberText(text); }

bool ParseByteList(std::string_view text, int count, uint8_t* bytes) {
  std::size_t p = 0;
  for (int i = 0; i < count; ++i) {
    if (p >= text.size()) return false;
    std::size_t comma = text.find(',', p);
    std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    bytes[i] = static_cast<uint8_t>(ParseListElement(Trim(text.substr(p, end - p))) & 0xFF);
    p = end + 1;
  }
  return true;
}

bool ParseByteList7(std::string_view text, uint16_t values[7]) {
  uint8_t bytes[7] = {};
  bool complete = ParseByteList(text, 7, bytes);
  for (int i = 0; i < 7; ++i) values[i] = bytes[i];
  return complete;
}

SpiInstructionSet DecodeInstructionSet(std::string_view value, bool withChipErase) {
  uint8_t bytes[8] = {};
  const bool complete = ParseByteList(value, withChipErase ? 7 : 6, bytes);
  SpiInstructionSet set;
  set.read = bytes[0];
  set.write = bytes[1];
  set.wrdi = bytes[2];
  set.wren = bytes[3];
  set.rdsr = bytes[4];
  set.wrsr = bytes[5];
  set.chipErase = withChipErase && complete ? bytes[6] : -1;
  return set;
}

SpiDualQuadSet ParseDualQuadList(std::string_view text) {
  uint8_t bytes[8] = {};
  ParseByteList(text, 8, bytes);
  SpiDualQuadSet set;
  set.dor = bytes[0];
  set.dpp = bytes[1];
  set.qor = bytes[2];
  set.qpp = bytes[3];
  set.dorDummy = bytes[4];
  set.dppDummy = bytes[5];
  set.qorDummy = bytes[6];
  set.qppDummy = bytes[7];
  return set;
}

std::string FormatKeyName(std::string_view pattern, int number) {
  KeyPattern formatter(pattern);
  return std::string(formatter.Format(number));
}

int CountKeys(const platform::ProfileFile& file, std::string_view section,
              const char* keyPattern) {
  if (!keyPattern) return 0;
  KeyPattern pattern(keyPattern);
  return CountKeysIn(file, file.FindSection(section), pattern);
}

bool DeviceDatabase::Load(const std::string& path) {
  platform::ProfileFile file;
  bool loaded = file.Load(path);
  LoadFrom(file);
  return loaded;
}

void DeviceDatabase::Clear() { *this = DeviceDatabase(); }

void DeviceDatabase::LoadFrom(const platform::ProfileFile& file) {
  Clear();
  m_version = file.GetInt(kHeaderSection, "Version", 0);
  const Section spi = file.FindSection(kSpiSection);
  const Section i2c = file.FindSection(kI2cSection);

  // 1. Manufacturers and the DeviceType of each SPI manufacturer.
  std::vector<std::string> spiNames = ReadManufacturerNames(file, spi);
  std::vector<int32_t> spiDeviceTypes = ReadDeviceTypes(file, spi, spiNames.size());
  std::vector<std::string> i2cNames = ReadManufacturerNames(file, i2c);
  const std::vector<int32_t> i2cDeviceTypes(i2cNames.size(), ValueOfDeviceType(kDeviceEeprom));
  // 2.-5. The parameter sets the part lines refer to by number.
  m_instructionSets = ReadSets<SpiInstructionSet>(file, spi, "SPI_Inst%02d",
                                                  [](std::string_view value) { return DecodeInstructionSet(value); });
  // Erase sets exist from version 200 on.
  if (m_version >= kEraseSetVersion)
    m_eraseSets = ReadSets<SpiEraseSet>(file, spi, "SPI_Erase%02d", DecodeEraseSet);
  m_dualQuadSets = ReadSets<SpiDualQuadSet>(file, spi, "SPI_Quad%02d", ParseDualQuadList);
  m_quadModeSets = ReadQuadModeSets(file, spi);
  // 6. Part lines, checked against the sets.
  LoadPartLists(file, kInterfaceSpi, std::move(spiNames), spiDeviceTypes);
  LoadPartLists(file, kInterfaceI2c, std::move(i2cNames), i2cDeviceTypes);
}

// A manufacturer's list is as long as the run of consecutive part keys (CountKeys); the run
// is looked up once, then parsed into records made in place.
void DeviceDatabase::LoadPartLists(const platform::ProfileFile& file, InterfaceKind interface,
                                   std::vector<std::string> names,
                                   const std::vector<int32_t>& deviceTypes) {
  const bool isSpi = interface == kInterfaceSpi;
  const Section section = file.FindSection(InterfaceSection(interface));
  const Section continued = isSpi ? file.FindSection(kSpiContinuedSection) : Section();
  std::vector<Manufacturer>& makers = isSpi ? m_spi : m_i2c;
  std::vector<std::vector<int32_t>>& rejectedIndexes = isSpi ? m_spiRejectedIndex : m_i2cRejectedIndex;
  std::vector<std::string_view> lines;
  // "DeviceNN_MMM": the manufacturer's number goes in front of the part number pattern.
  KeyPattern makerKey("Device%02d_");
  KeyPattern partKey("%03d");
  makers.resize(names.size());
  rejectedIndexes.resize(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    Manufacturer& maker = makers[k];
    maker.name = std::move(names[k]);
    maker.deviceType = deviceTypes[k];
    partKey.SetPrefix(makerKey.Format(static_cast<int>(k + 1)));
    lines.clear();
    AppendConsecutiveValues(file, section, partKey, 1, &lines);
    const std::size_t inMainSection = lines.size();
    if (isSpi) {
      AppendConsecutiveValues(file, continued, partKey, static_cast<int>(inMainSection + 1),
                              &lines);
    }
    maker.parts.resize(lines.size());
    std::vector<int32_t>& rejectedIndex = rejectedIndexes[k];
    rejectedIndex.assign(lines.size(), -1);
    for (std::size_t m = 0; m < lines.size(); ++m) {
      MemoryDevice& part = maker.parts[m];
      std::string problem;
      if (isSpi) {
        ParseSpiPartLine(lines[m], maker.deviceType, m_version, &part);
        part.flagStatusRegister = UsesFlagStatusRegister(maker.name, part);
        ApplyWriteMethod(&part);
        problem = SpiPartProblem(part, maker.deviceType, *this);
      } else {
        const int fieldCount = ParseI2cPartLine(lines[m], &part);
        problem = I2cPartProblem(part, fieldCount);
      }
      if (problem.empty()) continue;
      const int line = static_cast<int>(m + 1);
      const std::string_view lineSection =
          m < inMainSection ? std::string_view(InterfaceSection(interface)) : kSpiContinuedSection;
      rejectedIndex[m] = AddRejected(interface, static_cast<int>(k), line, lineSection,
                                     partKey.Format(line), part.name, problem);
    }
  }
}

int32_t DeviceDatabase::AddRejected(InterfaceKind interface, int manufacturer, int line,
                                    std::string_view section, std::string_view key,
                                    const std::string& name, const std::string& problem) {
  RejectedPart rejected;
  rejected.interface = interface;
  rejected.manufacturer = manufacturer;
  rejected.line = line;
  rejected.key = std::string(key);
  rejected.reason = "EEPROMData.ini [" + std::string(section) + "] " +
                    rejected.key + platform::Tr(" 「%1」は使用できません。", {name}) + "\n" + problem;
  m_rejected.push_back(std::move(rejected));
  return static_cast<int32_t>(m_rejected.size() - 1);
}

const std::vector<Manufacturer>* DeviceDatabase::List(InterfaceKind interface) const {
  if (interface == kInterfaceSpi) return &m_spi;
  if (interface == kInterfaceI2c) return &m_i2c;
  return nullptr;
}

int DeviceDatabase::ManufacturerCount(InterfaceKind interface) const {
  const std::vector<Manufacturer>* list = List(interface);
  return list ? static_cast<int>(list->size()) : 0;
}

const std::string& DeviceDatabase::ManufacturerName(InterfaceKind interface, int manufacturer) const {
  static const std::string kEmpty;
  const std::vector<Manufacturer>* list = List(interface);
  if (!list || manufacturer < 0 || manufacturer >= static_cast<int>(list->size())) return kEmpty;
  return (*list)[manufacturer].name;
}

int32_t DeviceDatabase::ManufacturerDeviceType(InterfaceKind interface, int manufacturer) const {
  if (interface != kInterfaceSpi || manufacturer < 0 ||
      manufacturer >= static_cast<int>(m_spi.size()))
    return ValueOfDeviceType(kDeviceEeprom);
  return m_spi[manufacturer].deviceType;
}

int DeviceDatabase::PartCount(InterfaceKind interface, int manufacturer) const {
  const std::vector<Manufacturer>* list = List(interface);
  if (!list || manufacturer < 0 || manufacturer >= static_cast<int>(list->size())) return 0;
  return static_cast<int>((*list)[manufacturer].parts.size());
}

const int32_t* DeviceDatabase::RejectedIndex(InterfaceKind interface, int manufacturer, int part) const {
  const std::vector<std::vector<int32_t>>& table =
      interface == kInterfaceSpi ? m_spiRejectedIndex : m_i2cRejectedIndex;
  if (PartCount(interface, manufacturer) <= part || part < 0) return nullptr;
  return &table[manufacturer][part];
}

const MemoryDevice* DeviceDatabase::Part(InterfaceKind interface, int manufacturer, int part) const {
  const int32_t* rejected = RejectedIndex(interface, manufacturer, part);
  if (!rejected || *rejected >= 0) return nullptr;
  return &(*List(interface))[manufacturer].parts[part];
}

const std::string& DeviceDatabase::PartName(InterfaceKind interface, int manufacturer, int part) const {
  static const std::string kEmpty;
  if (!RejectedIndex(interface, manufacturer, part)) return kEmpty;
  return (*List(interface))[manufacturer].parts[part].name;
}

const std::string* DeviceDatabase::RejectionReason(InterfaceKind interface, int manufacturer,
                                                   int part) const {
  const int32_t* rejected = RejectedIndex(interface, manufacturer, part);
  if (!rejected || *rejected < 0) return nullptr;
  return &m_rejected[*rejected].reason;
}

const SpiInstructionSet* DeviceDatabase::InstructionSet(int number) const {
  if (number < 1 || number > InstructionSetCount()) return nullptr;
  return &m_instructionSets[number - 1];
}

const SpiEraseSet* DeviceDatabase::EraseSet(int number) const {
  if (number < 1 || number > EraseSetCount()) return nullptr;
  return &m_eraseSets[number - 1];
}

const SpiDualQuadSet* DeviceDatabase::DualQuadSet(int number) const {
  if (number < 1 || number > DualQuadSetCount()) return nullptr;
  return &m_dualQuadSets[number - 1];
}

const SpiQuadModeSet* DeviceDatabase::QuadModeSet(int number) const {
  if (number < 1 || number > QuadModeSetCount()) return nullptr;
  return &m_quadModeSets[number - 1];
}

bool UsesFlagStatusRegister(std::string_view manufacturer, const MemoryDevice& part) {
  static constexpr std::string_view kMicron = "micron";
  if (part.deviceType != kDeviceFlash || part.addressType < 5 ||
      part.addressType > kLastSpiAddressType || manufacturer.size() < kMicron.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kMicron.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(manufacturer[i])) != kMicron[i]) return false;
  }
  return true;
}

namespace {

struct WriteMethodRow {
  const char* part;
  bool aaiWordProgram;
  bool ewsrBeforeWrsr;
  bool protectedAtPowerUp;
  bool blocksLockedAtPowerUp;
};

// Generated from data/chips/spi_nor.csv by model/CMakeLists.txt.
constexpr WriteMethodRow kWriteMethods[] = {
#include "WriteMethodTable.inc"
};

}  // namespace

void SetWriteMethod(MemoryDevice* part, const WriteMethod& method) {
  const bool flash = part->deviceType == kDeviceFlash;
  // AAI programs 8-bit words two at a time; a part given another width or a page is
  // programmed by pages.
  part->aaiWordProgram = flash && method.aaiWordProgram && part->pageSize == 1 && part->bitWidth == 8;
  part->ewsrBeforeWrsr = flash && method.ewsrBeforeWrsr;
  part->protectedAtPowerUp = flash && method.protectedAtPowerUp;
  part->blocksLockedAtPowerUp = flash && method.blocksLockedAtPowerUp;
}

void ApplyWriteMethod(MemoryDevice* part) {
  WriteMethod method;
  for (const WriteMethodRow& row : kWriteMethods) {
    if (part->name != row.part) continue;
    method = {row.aaiWordProgram, row.ewsrBeforeWrsr, row.protectedAtPowerUp, row.blocksLockedAtPowerUp};
    break;
  }
  SetWriteMethod(part, method);
}

std::optional<WriteMethod> ParseWriteMethod(std::string_view text) {
  WriteMethod method;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view word = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
    if (word.empty()) continue;
    if (word == kWriteMethodAai) method.aaiWordProgram = true;
    else if (word == kWriteMethodEwsr) method.ewsrBeforeWrsr = true;
    else if (word == kWriteMethodPowerUpBp) method.protectedAtPowerUp = true;
    else if (word == kWriteMethodPowerUpLock) method.blocksLockedAtPowerUp = true;
    else return std::nullopt;
  }
  return method;
}

std::string FormatWriteMethod(const WriteMethod& method) {
  std::string text;
  const std::pair<bool, const char*> words[] = {{method.aaiWordProgram, kWriteMethodAai},
                                                {method.ewsrBeforeWrsr, kWriteMethodEwsr},
                                                {method.protectedAtPowerUp, kWriteMethodPowerUpBp},
                                                {method.blocksLockedAtPowerUp, kWriteMethodPowerUpLock}};
  for (const auto& [on, word] : words) {
    if (on) text += (text.empty() ? "" : ", ") + std::string(word);
  }
  return text;
}

bool operator==(const WriteMethod& a, const WriteMethod& b) {
  return a.aaiWordProgram == b.aaiWordProgram && a.ewsrBeforeWrsr == b.ewsrBeforeWrsr &&
         a.protectedAtPowerUp == b.protectedAtPowerUp && a.blocksLockedAtPowerUp == b.blocksLockedAtPowerUp;
}

uint32_t BlockProtectionRegisterBytes(const MemoryDevice& part) {
  if (!part.blocksLockedAtPowerUp || part.memorySize < 65536) return 0;
  return std::min<uint32_t>((static_cast<uint32_t>(part.memorySize) / 65536 + 16) / 8,
                            kMaxBlockProtectionBytes);
}

bool LoadDeviceDatabase(const std::string& path, DeviceDatabase* database) {
  return database->Load(path);
}

namespace {

const char* TableEntry(const char* const* table, int size, int index) {
  return index >= 0 && index < size ? table[index] : "";
}

}  // namespace

const char* InterfaceName(InterfaceKind interface) {
  static const char* const kNames[] = {"SPI", "I2C"};
  return TableEntry(kNames, 2, static_cast<int>(interface));
}

const char* InstrumentName(Instrument instrument) {
  return instrument == Instrument::kTarvik2 ? "KOR-TARVIK2" : "KOR-TARVIK";
}

const char* I2cModeName(int index) {
  static const char* const kNames[] = {"Standard/Fast-mode", "Hs-mode", "Ultra Fast-mode"};
  return TableEntry(kNames, 3, index);
}

const char* SpiModeName(int index) {
  static const char* const kNames[] = {"SINGLE", "DUAL", "QUAD"};
  return TableEntry(kNames, 3, index);
}

bool IsDeviceTypeValue(int32_t value) {
  return value == ValueOfDeviceType(kDeviceEeprom) || value == ValueOfDeviceType(kDeviceFlash);
}

DeviceType DeviceTypeOfValue(int32_t value) {
  return value == ValueOfDeviceType(kDeviceFlash) ? kDeviceFlash : kDeviceEeprom;
}

int32_t ValueOfDeviceType(DeviceType type) { return static_cast<int32_t>(type); }

const char* DeviceTypeName(int index) {
  static const char* const kNames[] = {"EEPROM", "FLASH"};
  return TableEntry(kNames, 2, index);
}

const char* SpiFourByteAddressingText(int addressType) {
  switch (addressType) {
    case 5: return platform::Tr("4バイトアドレス命令");
    case 6: return platform::Tr("4バイトモード (B7h/E9h)");
    case 7: return platform::Tr("4バイトモード (B7h/E9h)、拡張アドレスレジスタ 00h");
    default: return "";
  }
}

const MemorySizeEntry kMemorySizeTable[] = {
    {N_("128 bit = 16 byte"), 16},
    {N_("256 bit = 32 byte"), 32},
    {N_("512 bit = 64 byte"), 64},
    {N_("1K bit = 128 byte"), 128},
    {N_("2K bit = 256 byte"), 256},
    {N_("4K bit = 512 byte"), 512},
    {N_("8K bit = 1K byte"), 1024},
    {N_("16K bit = 2K byte"), 2048},
    {N_("32K bit = 4K byte"), 4096},
    {N_("64K bit = 8K byte"), 8192},
    {N_("128K bit = 16K byte"), 16384},
    {N_("256K bit = 32K byte"), 32768},
    {N_("512K bit = 64K byte"), 65536},
    {N_("1024K bit = 128K byte"), 131072},
    {N_("2048K bit = 256K byte"), 262144},
    {N_("4096K bit = 512K byte"), 524288},
    {N_("8192K bit = 1024K byte"), 1048576},
    {N_("16384K bit = 2048K byte"), 2097152},
    {N_("32768K bit = 4096K byte"), 4194304},
    {N_("65536K bit = 8192K byte"), 8388608},
    {N_("131072K bit = 16384K byte"), 16777216},
    {N_("262144K bit = 32768K byte"), 33554432},
    {N_("524288K bit = 65536K byte"), 67108864},
    {N_("1048576K bit = 131072K byte"), 134217728},
    {N_("2097152K bit = 262144K byte"), 268435456},
    {"", -1},
};

}  // namespace chipwright
