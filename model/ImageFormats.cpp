// SPDX-License-Identifier: MIT
#include "model/ImageFormats.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/Language.h"
#include "platform/TextFormat.h"

namespace chipwright {

namespace {

// "0x1F00": an address as the messages give it.
std::string HexAddress(uint64_t address) {
  return platform::Format("0x%llX", static_cast<unsigned long long>(address));
}

// The longest line either format can have: Intel HEX 1 + 2 + 4 + 2 + 2 × 255 + 2 characters,
// S-records 2 + 2 × 255.
constexpr std::size_t kLongestRecordLine = 521;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string Extension(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return Lower(path.substr(dot));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of a line's hex digits after its first skip characters; false for an odd count
// or a character that is not a hex digit.
bool HexBytes(std::string_view line, std::size_t skip, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (line.size() < skip || (line.size() - skip) % 2 != 0) return false;
  for (std::size_t i = skip; i < line.size(); i += 2) {
    const int high = HexDigit(line[i]), low = HexDigit(line[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

// Walks the lines of a text: CR LF or LF ends a line; blank lines are skipped.
template <typename Handle>
bool ForEachLine(std::string_view text, Handle handle) {
  std::size_t number = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (line.empty()) continue;
    if (!handle(line, number)) return false;
  }
  return true;
}

// Collects the data of the records into the image, refusing what falls outside it or lands
// on a byte written before.
class ImageWriter {
 public:
  ImageWriter(uint32_t base, uint32_t size, DecodedImage* image)
      : m_base(base), m_size(size), m_image(image), m_written(size, false) {
    image->bytes.assign(size, 0xFF);
    image->dataBytes = 0;
    image->highestAddress = 0;
  }

  bool Put(uint64_t address, const uint8_t* data, std::size_t count, std::string* why) {
    if (count == 0) return true;
    if (address < m_base || address + count > static_cast<uint64_t>(m_base) + m_size) {
      *why = platform::Tr("data at %1-%2 lies outside the part's %3-%4",
                          {HexAddress(address), HexAddress(address + count - 1), HexAddress(m_base),
                           HexAddress(m_size ? m_base + m_size - 1 : m_base)});
      return false;
    }
    const std::size_t offset = static_cast<std::size_t>(address - m_base);
    for (std::size_t i = 0; i < count; ++i) {
      if (m_written[offset + i]) {
        *why = platform::Tr("address %1 is written twice", {HexAddress(address + i)});
        return false;
      }
      m_written[offset + i] = true;
      m_image->bytes[offset + i] = data[i];
    }
    m_image->dataBytes += count;
    if (offset + count > m_image->highestAddress)
      m_image->highestAddress = static_cast<uint32_t>(offset + count);
    return true;
  }

 private:
  uint32_t m_base;
  uint32_t m_size;
  DecodedImage* m_image;
  std::vector<bool> m_written;
};

bool LineError(std::size_t line, const std::string& why, std::string* error) {
  *error = platform::Tr("line %1: %2", {std::to_string(line), why});
  return false;
}

std::string Hex2(unsigned value) { return platform::Format("%02X", value & 0xFF); }

}  // namespace

ImageFormat ImageFormatOfPath(std::string_view path) {
  const std::string extension = Extension(path);
  if (extension == ".hex" || extension == ".ihex" || extension == ".ihx") return ImageFormat::kIntelHex;
  if (extension == ".srec" || extension == ".s19" || extension == ".s28" || extension == ".s37" ||
      extension == ".mot")
    return ImageFormat::kSRecord;
  return ImageFormat::kBinary;
}

std::optional<ImageFormat> ImageFormatNamed(std::string_view name) {
  const std::string lower = Lower(name);
  if (lower == "bin" || lower == "binary" || lower == "raw") return ImageFormat::kBinary;
  if (lower == "ihex" || lower == "hex") return ImageFormat::kIntelHex;
  if (lower == "srec" || lower == "s-record" || lower == "mot") return ImageFormat::kSRecord;
  return std::nullopt;
}

const char* ImageFormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::kIntelHex: return "Intel HEX";
    case ImageFormat::kSRecord: return "S-record";
    case ImageFormat::kBinary: break;
  }
  return "binary";
}

int SRecordAddressBytesOfPath(std::string_view path) {
  const std::string extension = Extension(path);
  if (extension == ".s19") return 2;
  if (extension == ".s28") return 3;
  if (extension == ".s37") return 4;
  return 0;
}

bool DecodeIntelHex(std::string_view text, uint32_t base, uint32_t size, DecodedImage* image,
                    std::string* error) {
  ImageWriter writer(base, size, image);
  uint32_t upper = 0;  // from extended linear (type 04) or segment (type 02) records
  bool ended = false;
  std::vector<uint8_t> bytes;
  const bool walked = ForEachLine(text, [&](std::string_view line, std::size_t number) {
    if (ended) return LineError(number, platform::Tr("text after the end-of-file record"), error);
    if (line.size() > kLongestRecordLine) return LineError(number, platform::Tr("line too long for a record"), error);
    if (line[0] != ':') return LineError(number, platform::Tr("a record must start with ':'"), error);
    if (!HexBytes(line, 1, &bytes) || bytes.size() < 5)
      return LineError(number, platform::Tr("not a record of hexadecimal digits"), error);
    const std::size_t count = bytes[0];
    if (bytes.size() != count + 5) return LineError(number, platform::Tr("the length byte does not match the record"), error);
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    if (sum != 0) return LineError(number, platform::Tr("bad checksum"), error);
    const uint32_t offset = static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
    const uint8_t* data = bytes.data() + 4;
    std::string why;
    switch (bytes[3]) {
      case 0x00:
        if (!writer.Put(static_cast<uint64_t>(upper) + offset, data, count, &why))
          return LineError(number, why, error);
        return true;
      case 0x01:
        ended = true;
        return true;
      case 0x02:
        if (count != 2) return LineError(number, platform::Tr("an extended segment address has two bytes"), error);
        upper = (static_cast<uint32_t>(data[0]) << 8 | data[1]) << 4;
        return true;
      case 0x04:
        if (count != 2) return LineError(number, platform::Tr("an extended linear address has two bytes"), error);
        upper = (static_cast<uint32_t>(data[0]) << 8 | data[1]) << 16;
        return true;
      case 0x03:
      case 0x05:
        return true;  // start addresses mean nothing to a memory image
      default:
        return LineError(number, platform::Tr("unknown record type %1", {Hex2(bytes[3])}), error);
    }
  });
  if (!walked) return false;
  if (!ended) {
    *error = platform::Tr("the file ends without an end-of-file record (:00000001FF)");
    return false;
  }
  return true;
}

bool DecodeSRecord(std::string_view text, uint32_t base, uint32_t size, DecodedImage* image,
                   std::string* error) {
  ImageWriter writer(base, size, image);
  bool ended = false;
  uint64_t dataRecords = 0;
  std::vector<uint8_t> bytes;
  const bool walked = ForEachLine(text, [&](std::string_view line, std::size_t number) {
    if (ended) return LineError(number, platform::Tr("text after the end record"), error);
    if (line.size() > kLongestRecordLine) return LineError(number, platform::Tr("line too long for a record"), error);
    if (line.size() < 2 || (line[0] != 'S' && line[0] != 's') || !std::isdigit(static_cast<unsigned char>(line[1])))
      return LineError(number, platform::Tr("a record must start with S0 … S9"), error);
    if (!HexBytes(line, 2, &bytes) || bytes.size() < 2)
      return LineError(number, platform::Tr("not a record of hexadecimal digits"), error);
    if (bytes[0] + 1u != bytes.size()) return LineError(number, platform::Tr("the count byte does not match the record"), error);
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    if (static_cast<uint8_t>(~sum) != bytes.back()) return LineError(number, platform::Tr("bad checksum"), error);
    const int type = line[1] - '0';
    static constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const int addressBytes = kAddressBytes[type];
    if (type == 4 || bytes.size() < static_cast<std::size_t>(addressBytes) + 2)
      return LineError(number, platform::Tr("record S%1 is not valid", {std::to_string(type)}), error);
    uint64_t address = 0;
    for (int i = 0; i < addressBytes; ++i) address = address << 8 | bytes[1 + i];
    const uint8_t* data = bytes.data() + 1 + addressBytes;
    const std::size_t count = bytes.size() - 2 - addressBytes;
    std::string why;
    switch (type) {
      case 1:
      case 2:
      case 3:
        ++dataRecords;
        if (!writer.Put(address, data, count, &why)) return LineError(number, why, error);
        return true;
      case 5:
      case 6:
        if (address != (dataRecords & (type == 5 ? 0xFFFF : 0xFFFFFF)))
          return LineError(number,
                           platform::Tr("the record count %1 does not match the %2 data records before it",
                                        {std::to_string(address), std::to_string(dataRecords)}),
                           error);
        return true;
      case 7:
      case 8:
      case 9:
        ended = true;
        return true;
      default:  // S0, the header
        return true;
    }
  });
  if (!walked) return false;
  if (!ended) {
    *error = platform::Tr("the file ends without an end record (S7, S8 or S9)");
    return false;
  }
  return true;
}

std::string EncodeIntelHex(const std::vector<uint8_t>& image, uint32_t base) {
  constexpr std::size_t kPerRecord = 32;
  std::string text;
  text.reserve(image.size() * 2 + image.size() / kPerRecord * 12 + 64);
  auto record = [&](uint8_t type, uint16_t offset, const uint8_t* data, std::size_t count) {
    uint8_t sum = static_cast<uint8_t>(count + (offset >> 8) + (offset & 0xFF) + type);
    text += ':';
    text += Hex2(static_cast<unsigned>(count));
    text += Hex2(offset >> 8);
    text += Hex2(offset & 0xFF);
    text += Hex2(type);
    for (std::size_t i = 0; i < count; ++i) {
      text += Hex2(data[i]);
      sum = static_cast<uint8_t>(sum + data[i]);
    }
    text += Hex2(static_cast<uint8_t>(-sum));
    text += '\n';
  };
  uint32_t upper = 0;
  bool upperWritten = false;
  for (std::size_t at = 0; at < image.size();) {
    const uint64_t address = static_cast<uint64_t>(base) + at;
    const uint32_t high = static_cast<uint32_t>(address >> 16);
    if (!upperWritten || high != upper) {
      const uint8_t linear[2] = {static_cast<uint8_t>(high >> 8), static_cast<uint8_t>(high)};
      record(0x04, 0, linear, 2);
      upper = high;
      upperWritten = true;
    }
    // A record never crosses a 64 KiB boundary: its offset is 16 bits.
    const std::size_t room = 0x10000 - (address & 0xFFFF);
    const std::size_t count = std::min({kPerRecord, image.size() - at, room});
    record(0x00, static_cast<uint16_t>(address & 0xFFFF), image.data() + at, count);
    at += count;
  }
  record(0x01, 0, nullptr, 0);
  return text;
}

std::string EncodeSRecord(const std::vector<uint8_t>& image, uint32_t base, int addressBytes) {
  constexpr std::size_t kPerRecord = 32;
  const uint64_t last = image.empty() ? base : static_cast<uint64_t>(base) + image.size() - 1;
  // A width too narrow for the last address would cut the upper address bits off: the
  // records then take the smallest width that holds it.
  const int needed = last <= 0xFFFF ? 2 : last <= 0xFFFFFF ? 3 : 4;
  if (addressBytes < needed || addressBytes > 4) addressBytes = needed;
  std::string text;
  text.reserve(image.size() * 2 + image.size() / kPerRecord * 16 + 64);
  auto record = [&](int type, int width, uint64_t address, const uint8_t* data, std::size_t count) {
    const unsigned length = static_cast<unsigned>(width + count + 1);
    unsigned sum = length;
    text += 'S';
    text += static_cast<char>('0' + type);
    text += Hex2(length);
    for (int i = width - 1; i >= 0; --i) {
      const unsigned byte = static_cast<unsigned>(address >> (8 * i)) & 0xFF;
      text += Hex2(byte);
      sum += byte;
    }
    for (std::size_t i = 0; i < count; ++i) {
      text += Hex2(data[i]);
      sum += data[i];
    }
    text += Hex2(static_cast<uint8_t>(~sum));
    text += '\n';
  };
  static const uint8_t kHeader[] = {'c', 'h', 'i', 'p', 'w', 'r', 'i', 'g', 'h', 't'};
  record(0, 2, 0, kHeader, sizeof kHeader);
  const int dataType = addressBytes - 1;  // S1, S2, S3
  uint64_t records = 0;
  for (std::size_t at = 0; at < image.size(); at += kPerRecord, ++records) {
    const std::size_t count = std::min(kPerRecord, image.size() - at);
    record(dataType, addressBytes, static_cast<uint64_t>(base) + at, image.data() + at, count);
  }
  if (records <= 0xFFFF)
    record(5, 2, records, nullptr, 0);
  else if (records <= 0xFFFFFF)
    record(6, 3, records, nullptr, 0);
  record(11 - addressBytes, addressBytes, 0, nullptr, 0);  // S9, S8, S7
  return text;
}

}  // namespace chipwright
