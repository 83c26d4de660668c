#include "app/core/DeviceDatabase.h"

#include <cstdio>
#include <cstring>

#include "platform/ProfileFile.h"

namespace chipwright {

namespace {

constexpr std::string_view kHeaderSection = "Header";
constexpr std::string_view kSpiSection = "SPI_Device";
constexpr std::string_view kI2cSection = "I2C_Device";
// From this file version on there are erase sets, and SPI part lines carry an erase field.
constexpr int kEraseSetVersion = 200;
constexpr int kMaxSpiFields = 9;
constexpr int kI2cFields = 6;

inline bool IsSpace(char c) {
  // ' ', '\t', '\n', '\v', '\f', '\r'
  return c == ' ' || (c >= '\t' && c <= '\r');
}

inline std::string_view Trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

inline int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The string-to-integer conversion of the C library with a 32-bit long: leading white space,
// optional sign, for base 16 an optional "0x", digits up to the first that does not fit;
// beyond the 32-bit range the result saturates.
inline int32_t ConvertInteger(std::string_view text, int base) {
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
  constexpr int64_t kLimit = int64_t{1} << 31;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = DigitValue(text[i]);
    if (digit >= base) break;
    if (magnitude <= kLimit) magnitude = magnitude * base + digit;
  }
  if (negative) return magnitude >= kLimit ? INT32_MIN : static_cast<int32_t>(-magnitude);
  return magnitude >= kLimit ? INT32_MAX : static_cast<int32_t>(magnitude);
}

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

// Splits a comma list the way ParseByteList walks it: at most maxFields trimmed fields; an
// empty text or a text ending in a comma has no field after the last comma.
int SplitFields(std::string_view text, int maxFields, std::string_view* fields) {
  const char* p = text.data();
  const char* const end = p + text.size();
  int count = 0;
  while (count < maxFields && p < end) {
    const char* comma = p;
    while (comma < end && *comma != ',') ++comma;
    fields[count++] = Trim(std::string_view(p, static_cast<std::size_t>(comma - p)));
    p = comma + 1;
  }
  return count;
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
        m_segments.push_back(Segment{std::move(literal), false, 0});
        literal.clear();
        m_segments.push_back(Segment{std::string(), zeroFill, width});
        m_segments.back().isNumber = true;
        i = j;
      } else {
        literal += '%';
      }
    }
    m_segments.push_back(Segment{std::move(literal), false, 0});
  }

  // The key for a number; the view stays valid until the next call.
  std::string_view Format(int number) {
    m_text.clear();
    char digits[24];
    int64_t value = number;
    bool negative = value < 0;
    if (negative) value = -value;
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (const Segment& segment : m_segments) {
      if (!segment.isNumber) {
        m_text += segment.literal;
        continue;
      }
      int used = count + (negative ? 1 : 0);
      int pad = segment.width > used ? segment.width - used : 0;
      if (!segment.zeroFill) m_text.append(pad, ' ');
      if (negative) m_text += '-';
      if (segment.zeroFill) m_text.append(pad, '0');
      for (int k = count - 1; k >= 0; --k) m_text += digits[k];
    }
    return m_text;
  }

 private:
  struct Segment {
    std::string literal;
    bool zeroFill;
    int width;
    bool isNumber = false;
  };
  std::vector<Segment> m_segments;
  std::string m_text;
};

using Section = platform::ProfileFile::SectionHandle;

std::string_view ReadValue(const platform::ProfileFile& file, Section section,
                           std::string_view key) {
  std::optional<std::string_view> value = file.FindView(section, key);
  return value ? *value : std::string_view();
}

int CountKeysIn(const platform::ProfileFile& file, Section section, KeyPattern& pattern) {
  int count = 0;
  while (!ReadValue(file, section, pattern.Format(count + 1)).empty()) ++count;
  return count;
}

const char* InterfaceSection(int interface) {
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
  if (part.name.empty()) return "部品名がありません。";
  if (manufacturerType != kDeviceEeprom && manufacturerType != kDeviceFlash)
    return Format("メーカーの DeviceType %d は 0 (EEPROM) でも 1 (FLASH) でもありません。",
                  manufacturerType);
  if (part.instSetIndex < 1 || part.instSetIndex > database.InstructionSetCount())
    return Format("命令セット番号 %d に当たる SPI_Inst がありません (SPI_Inst は %d 件)。",
                  part.instSetIndex, database.InstructionSetCount());
  if (part.eraseSetIndex > database.EraseSetCount())
    return Format("消去セット番号 %d に当たる SPI_Erase がありません (SPI_Erase は %d 件)。",
                  part.eraseSetIndex, database.EraseSetCount());
  if (part.dualQuadSetIndex > database.DualQuadSetCount())
    return Format("DUAL/QUADセット番号 %d に当たる SPI_Quad がありません (SPI_Quad は %d 件)。",
                  part.dualQuadSetIndex, database.DualQuadSetCount());
  if (part.quadModeIndex > database.QuadModeSetCount())
    return Format("QUADモードセット番号 %d に当たる SPI_QuadEnable がありません "
                  "(SPI_QuadEnable は %d 件)。",
                  part.quadModeIndex, database.QuadModeSetCount());
  if (part.memorySize <= 0) return Format("メモリサイズ %d が正の値ではありません。", part.memorySize);
  if (part.pageSize <= 0) return Format("ページサイズ %d が正の値ではありません。", part.pageSize);
  return std::string();
}

std::string I2cPartProblem(const MemoryDevice& part, int fieldCount) {
  if (fieldCount < kI2cFields)
    return Format("フィールドが %d 個しかありません (%d 個必要です)。", fieldCount, kI2cFields);
  if (part.name.empty()) return "部品名がありません。";
  if (part.memorySize <= 0) return Format("メモリサイズ %d が正の値ではありません。", part.memorySize);
  if (part.pageSize <= 0) return Format("ページサイズ %d が正の値ではありません。", part.pageSize);
  return std::string();
}

MemoryDevice ParseSpiPartLine(std::string_view line, int32_t deviceType, int version) {
  std::string_view fields[kMaxSpiFields];
  int count = SplitFields(line, kMaxSpiFields, fields);
  auto number = [&](int field) { return field <= count ? ParseTrimmedNumber(fields[field - 1]) : 0; };
  MemoryDevice part;
  part.name = std::string(count >= 1 ? fields[0] : std::string_view());
  part.deviceType = deviceType;
  part.instSetIndex = number(2);
  part.bitWidth = number(3);
  part.memorySize = number(4);
  part.addressType = number(5);
  part.pageSize = number(6);
  if (version >= kEraseSetVersion) {
    part.eraseSetIndex = number(7);
    part.dualQuadSetIndex = number(8);
    part.quadModeIndex = number(9);
  } else {
    part.eraseSetIndex = -1;
    if (count <= 6) {
      part.dualQuadSetIndex = -1;
      part.quadModeIndex = -1;
    } else {
      part.dualQuadSetIndex = number(7);
      part.quadModeIndex = number(8);
    }
  }
  return part;
}

// An I2C line with fewer than six fields is kept (refused) with what it has and zeros, never
// with values of the line before it.
MemoryDevice ParseI2cPartLine(std::string_view line, int* fieldCount) {
  std::string_view fields[kI2cFields];
  int count = SplitFields(line, kI2cFields, fields);
  *fieldCount = count;
  auto number = [&](int field) { return field <= count ? ParseTrimmedNumber(fields[field - 1]) : 0; };
  MemoryDevice part;
  part.name = std::string(count >= 1 ? fields[0] : std::string_view());
  part.deviceType = kDeviceEeprom;
  part.instSetIndex = 0;
  part.deviceAddress = number(2);
  part.bitWidth = number(3);
  part.memorySize = number(4);
  part.addressType = number(5);
  part.pageSize = number(6);
  part.eraseSetIndex = 0;
  part.dualQuadSetIndex = 0;
  part.quadModeIndex = 0;
  return part;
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
  std::vector<int32_t> deviceTypes;
  deviceTypes.reserve(spiNames.size());
  KeyPattern deviceTypeKey("DeviceType%02d");
  for (std::size_t k = 1; k <= spiNames.size(); ++k)
    deviceTypes.push_back(file.GetInt(spi, deviceTypeKey.Format(static_cast<int>(k)), 0));
  std::vector<std::string> i2cNames = ReadManufacturerNames(file, i2c);

  // 2. Instruction sets; the chip-erase opcode only when all seven values are there.
  KeyPattern instKey("SPI_Inst%02d");
  const int instCount = CountKeysIn(file, spi, instKey);
  m_instructionSets.reserve(instCount);
  for (int n = 1; n <= instCount; ++n) {
    std::string_view value = ReadValue(file, spi, instKey.Format(n));
    if (value.empty()) break;
    uint8_t bytes[8] = {};
    bool complete = ParseByteList(value, 7, bytes);
    SpiInstructionSet set;
    set.read = bytes[0];
    set.write = bytes[1];
    set.wrdi = bytes[2];
    set.wren = bytes[3];
    set.rdsr = bytes[4];
    set.wrsr = bytes[5];
    set.chipErase = complete ? bytes[6] : -1;
    m_instructionSets.push_back(set);
  }

  // 3. Erase sets, from version 200 on; 0 means "not available".
  if (m_version >= kEraseSetVersion) {
    KeyPattern eraseKey("SPI_Erase%02d");
    const int eraseCount = CountKeysIn(file, spi, eraseKey);
    m_eraseSets.reserve(eraseCount);
    for (int n = 1; n <= eraseCount; ++n) {
      uint8_t bytes[8] = {};
      ParseByteList(ReadValue(file, spi, eraseKey.Format(n)), 7, bytes);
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
      m_eraseSets.push_back(set);
    }
  }

  // 4. Dual/quad sets.
  KeyPattern quadKey("SPI_Quad%02d");
  const int quadCount = CountKeysIn(file, spi, quadKey);
  m_dualQuadSets.reserve(quadCount);
  for (int n = 1; n <= quadCount; ++n) {
    uint8_t bytes[8] = {};
    ParseByteList(ReadValue(file, spi, quadKey.Format(n)), 8, bytes);
    SpiDualQuadSet set;
    set.dor = bytes[0];
    set.dpp = bytes[1];
    set.qor = bytes[2];
    set.qpp = bytes[3];
    set.dorDummy = bytes[4];
    set.dppDummy = bytes[5];
    set.qorDummy = bytes[6];
    set.qppDummy = bytes[7];
    m_dualQuadSets.push_back(set);
  }

  // 5. Quad-mode records: the enable entries make the table, the disable entry of the same
  // number fills the second half; disable entries without an enable entry are ignored.
  auto readQuadMethod = [&](std::string_view value, uint8_t* half) {
    uint8_t bytes[3] = {};
    ParseByteList(value, 3, bytes);
    half[0] = bytes[0];
    if (bytes[0] == kQuadWrsr1 || bytes[0] == kQuadWrsr2 || bytes[0] == kQuadCommand)
      half[1] = bytes[1];
    if (bytes[0] == kQuadWrsr2) half[2] = bytes[2];
  };
  KeyPattern enableKey("SPI_QuadEnable_%03d");
  const int enableCount = CountKeysIn(file, spi, enableKey);
  m_quadModeSets.resize(enableCount);
  for (int n = 1; n <= enableCount; ++n) {
    readQuadMethod(ReadValue(file, spi, enableKey.Format(n)),
                   m_quadModeSets[n - 1].bytes + SpiQuadModeSet::kEnableOffset);
  }
  KeyPattern disableKey("SPI_QuadDisable_%03d");
  const int disableCount = CountKeysIn(file, spi, disableKey);
  for (int n = 1; n <= disableCount && n <= enableCount; ++n) {
    readQuadMethod(ReadValue(file, spi, disableKey.Format(n)),
                   m_quadModeSets[n - 1].bytes + SpiQuadModeSet::kDisableOffset);
  }

  auto reject = [&](int interface, int manufacturer, int line, std::string_view key,
                    const std::string& name, const std::string& problem) {
    RejectedPart rejected;
    rejected.interface = interface;
    rejected.manufacturer = manufacturer;
    rejected.line = line;
    rejected.key = std::string(key);
    rejected.reason = std::string("EEPROMData.ini [") + InterfaceSection(interface) + "] " +
                      rejected.key + " 「" + name + "」は使用できません。\n" + problem;
    m_rejected.push_back(std::move(rejected));
    return static_cast<int32_t>(m_rejected.size() - 1);
  };

  // 6. Part lines. A manufacturer's list is as long as the run of consecutive part keys
  // (CountKeys); one pass both counts and reads them.
  m_spi.resize(spiNames.size());
  m_spiRejectedIndex.resize(spiNames.size());
  for (std::size_t k = 0; k < spiNames.size(); ++k) {
    Manufacturer& maker = m_spi[k];
    maker.name = std::move(spiNames[k]);
    maker.deviceType = deviceTypes[k];
    KeyPattern partKey(FormatKeyName("Device%02d_", static_cast<int>(k + 1)) + "%03d");
    for (int m = 1;; ++m) {
      std::string_view key = partKey.Format(m);
      std::string_view line = ReadValue(file, spi, key);
      if (line.empty()) break;
      maker.parts.push_back(ParseSpiPartLine(line, maker.deviceType, m_version));
      std::string problem = SpiPartProblem(maker.parts.back(), maker.deviceType, *this);
      m_spiRejectedIndex[k].push_back(
          problem.empty() ? -1
                          : reject(kInterfaceSpi, static_cast<int>(k), m, key,
                                   maker.parts.back().name, problem));
    }
  }

  m_i2c.resize(i2cNames.size());
  m_i2cRejectedIndex.resize(i2cNames.size());
  for (std::size_t k = 0; k < i2cNames.size(); ++k) {
    Manufacturer& maker = m_i2c[k];
    maker.name = std::move(i2cNames[k]);
    maker.deviceType = kDeviceEeprom;
    KeyPattern partKey(FormatKeyName("Device%02d_", static_cast<int>(k + 1)) + "%03d");
    for (int m = 1;; ++m) {
      std::string_view key = partKey.Format(m);
      std::string_view line = ReadValue(file, i2c, key);
      if (line.empty()) break;
      int fieldCount = 0;
      maker.parts.push_back(ParseI2cPartLine(line, &fieldCount));
      std::string problem = I2cPartProblem(maker.parts.back(), fieldCount);
      m_i2cRejectedIndex[k].push_back(
          problem.empty() ? -1
                          : reject(kInterfaceI2c, static_cast<int>(k), m, key,
                                   maker.parts.back().name, problem));
    }
  }
}

const std::vector<Manufacturer>* DeviceDatabase::List(int interface) const {
  if (interface == kInterfaceSpi) return &m_spi;
  if (interface == kInterfaceI2c) return &m_i2c;
  return nullptr;
}

int DeviceDatabase::ManufacturerCount(int interface) const {
  const std::vector<Manufacturer>* list = List(interface);
  return list ? static_cast<int>(list->size()) : 0;
}

const std::string& DeviceDatabase::ManufacturerName(int interface, int manufacturer) const {
  static const std::string kEmpty;
  const std::vector<Manufacturer>* list = List(interface);
  if (!list || manufacturer < 0 || manufacturer >= static_cast<int>(list->size())) return kEmpty;
  return (*list)[manufacturer].name;
}

int32_t DeviceDatabase::ManufacturerDeviceType(int interface, int manufacturer) const {
  if (interface != kInterfaceSpi || manufacturer < 0 ||
      manufacturer >= static_cast<int>(m_spi.size()))
    return kDeviceEeprom;
  return m_spi[manufacturer].deviceType;
}

int DeviceDatabase::PartCount(int interface, int manufacturer) const {
  const std::vector<Manufacturer>* list = List(interface);
  if (!list || manufacturer < 0 || manufacturer >= static_cast<int>(list->size())) return 0;
  return static_cast<int>((*list)[manufacturer].parts.size());
}

const int32_t* DeviceDatabase::RejectedIndex(int interface, int manufacturer, int part) const {
  const std::vector<std::vector<int32_t>>& table =
      interface == kInterfaceSpi ? m_spiRejectedIndex : m_i2cRejectedIndex;
  if (PartCount(interface, manufacturer) <= part || part < 0) return nullptr;
  return &table[manufacturer][part];
}

const MemoryDevice* DeviceDatabase::Part(int interface, int manufacturer, int part) const {
  const int32_t* rejected = RejectedIndex(interface, manufacturer, part);
  if (!rejected || *rejected >= 0) return nullptr;
  return &(*List(interface))[manufacturer].parts[part];
}

const std::string& DeviceDatabase::PartName(int interface, int manufacturer, int part) const {
  static const std::string kEmpty;
  if (!RejectedIndex(interface, manufacturer, part)) return kEmpty;
  return (*List(interface))[manufacturer].parts[part].name;
}

const std::string* DeviceDatabase::RejectionReason(int interface, int manufacturer,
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

bool LoadDeviceDatabase(const std::string& path, DeviceDatabase* database) {
  return database->Load(path);
}

namespace {

const char* TableEntry(const char* const* table, int size, int index) {
  return index >= 0 && index < size ? table[index] : "";
}

}  // namespace

const char* InterfaceName(int index) {
  static const char* const kNames[] = {"SPI", "I2C"};
  return TableEntry(kNames, 2, index);
}

const char* InstrumentName(int index) {
  static const char* const kNames[] = {"KOR-TARVIK", "KOR-TARVIK2"};
  return TableEntry(kNames, 2, index);
}

const char* I2cModeName(int index) {
  static const char* const kNames[] = {"Standard/Fast-mode", "Hs-mode", "Ultra Fast-mode"};
  return TableEntry(kNames, 3, index);
}

const char* SpiModeName(int index) {
  static const char* const kNames[] = {"SINGLE", "DUAL", "QUAD"};
  return TableEntry(kNames, 3, index);
}

const char* DeviceTypeName(int index) {
  static const char* const kNames[] = {"EEPROM", "FLASH"};
  return TableEntry(kNames, 2, index);
}

const MemorySizeEntry kMemorySizeTable[] = {
    {"128 bit = 16 byte", 16},
    {"256 bit = 32 byte", 32},
    {"512 bit = 64 byte", 64},
    {"1K bit = 128 byte", 128},
    {"2K bit = 256 byte", 256},
    {"4K bit = 512 byte", 512},
    {"8K bit = 1K byte", 1024},
    {"16K bit = 2K byte", 2048},
    {"32K bit = 4K byte", 4096},
    {"64K bit = 8K byte", 8192},
    {"128K bit = 16K byte", 16384},
    {"256K bit = 32K byte", 32768},
    {"512K bit = 64K byte", 65536},
    {"1024K bit = 128K byte", 131072},
    {"2048K bit = 256K byte", 262144},
    {"4096K bit = 512K byte", 524288},
    {"8192K bit = 1024K byte", 1048576},
    {"16384K bit = 2048K byte", 2097152},
    {"32768K bit = 4096K byte", 4194304},
    {"", -1},
};

}  // namespace chipwright
