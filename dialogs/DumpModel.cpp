// SPDX-License-Identifier: MIT
#include "dialogs/DumpModel.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace chipwright {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int32_t kPageBytes = 256;

}  // namespace

// Fills a caller's buffer of kDumpRowChars characters and writes no terminating zero. Cells past
// the end of the image become blanks, so a short last row keeps the width of the others.
void FormatDumpRow(const uint8_t* image, std::size_t imageSize, std::size_t rowAddress, char* out) {
  uint32_t address = static_cast<uint32_t>(rowAddress);
  // Filled from the right, as the lowest digit comes off first: 0x1A0 becomes "000001A0".
  for (int i = 7; i >= 0; --i) {
    out[i] = kHexDigits[address & 0xF];
    address >>= 4;
  }
  out[8] = ':';
  out[9] = ' ';
  char* hex = out + kDumpHexColumn;
  char* text = out + kDumpAsciiColumn;
  for (int i = 0; i < kDumpBytesPerRow; ++i) {
    std::size_t at = rowAddress + static_cast<std::size_t>(i);
    if (at < imageSize) {
      uint8_t value = image[at];
      hex[0] = kHexDigits[value >> 4];
      hex[1] = kHexDigits[value & 0xF];
      text[i] = DumpCharOf(value);
    } else {
      hex[0] = hex[1] = ' ';
      text[i] = ' ';
    }
    // The dash joins the eighth and ninth bytes, so it is left out when the ninth does not exist:
    // an image of 8 bytes gets a blank.
    hex[2] = i == 7 && at + 1 < imageSize ? '-' : ' ';
    hex += 3;
  }
  out[58] = '|';
  out[59] = ' ';
}

DumpEditModel::DumpEditModel() { ResetBuffer(kDumpInitialSize); }

void DumpEditModel::ResetBuffer(int32_t size) {
  // At least one byte, so that the cursor has a byte to stand on even for a size of 0 or less. The
  // new image is complete before the swap, so a failed allocation leaves the old one in place.
  ImageBytes fresh(static_cast<std::size_t>(std::max<int32_t>(size, 1)), kDumpBlankByte);
  m_buffer.swap(fresh);
  Refresh();
}

void DumpEditModel::Refresh() {
  m_edited = false;
  m_cursorByte = 0;
  m_highNibble = true;
  m_typed.clear();
}

// At the low digit of the last byte the cursor stays put, so further typing overwrites that digit.
void DumpEditModel::MoveRight() {
  if (m_highNibble) {
    m_highNibble = false;
  } else if (m_cursorByte < LastIndex()) {
    ++m_cursorByte;
    m_highNibble = true;
  }
}

// Moves by whole rows or pages keep the digit the cursor is on; moves that run into an end of the
// image, and Home and End, go to the high digit.
void DumpEditModel::ApplyKey(DumpKey key) {
  const int32_t last = LastIndex();
  switch (key) {
    case DumpKey::kLeft:
      if (!m_highNibble) {
        m_highNibble = true;
      } else if (m_cursorByte > 0) {
        --m_cursorByte;
        m_highNibble = false;
      }
      break;
    case DumpKey::kRight:
      MoveRight();
      break;
    case DumpKey::kUp:
      if (m_cursorByte >= kDumpBytesPerRow) m_cursorByte -= kDumpBytesPerRow;
      break;
    case DumpKey::kDown:
      // Moves only when the byte directly below exists, so above a short last row the cursor may
      // stay where it is.
      if (m_cursorByte + kDumpBytesPerRow <= last) m_cursorByte += kDumpBytesPerRow;
      break;
    case DumpKey::kPageUp:
      // From byte 300 the cursor goes to 44; from 255 it goes to 0.
      if (m_cursorByte < kPageBytes) {
        m_cursorByte = 0;
        m_highNibble = true;
      } else {
        m_cursorByte -= kPageBytes;
      }
      break;
    case DumpKey::kPageDown:
      // For an image of 256 bytes last is 255 and the limit is -1, so a page down goes to the last
      // byte from anywhere. Comparing with last - kPageBytes also avoids overflow in the sum.
      if (m_cursorByte > last - kPageBytes) {
        m_cursorByte = last;
        m_highNibble = true;
      } else {
        m_cursorByte += kPageBytes;
      }
      break;
    case DumpKey::kHome:
      m_cursorByte = 0;
      m_highNibble = true;
      break;
    case DumpKey::kEnd:
      m_cursorByte = last;
      m_highNibble = true;
      break;
    case DumpKey::kOther:
      break;
  }
}

void DumpEditModel::TypeDigit(int value) {
  value &= 0xF;
  uint8_t& byte = m_buffer[static_cast<std::size_t>(m_cursorByte)];
  if (m_highNibble) {
    byte = static_cast<uint8_t>((byte & 0x0F) | (value << 4));
  } else {
    byte = static_cast<uint8_t>((byte & 0xF0) | value);
  }
  m_typed.insert(CellKey(m_cursorByte, m_highNibble));
  m_edited = true;
  MoveRight();
}

// Takes a character position in the row text. Rows outside the image are clamped to the first or
// last row.
void DumpEditModel::ClickAt(int64_t row, int column) {
  row = std::clamp<int64_t>(row, 0, RowCount() - 1);
  int64_t rowStart = row * kDumpBytesPerRow;
  int64_t target;
  if (column < kDumpAsciiColumn) {
    // Each byte takes three columns: its two digits and a separator. A shift of 6 is the high
    // digit of byte 2, while 7 and 8 both select its low digit. Columns left of the hex part count
    // as its first.
    int shifted = column > kDumpHexColumn ? column - kDumpHexColumn : 0;
    int k = shifted / 3;
    if (k < kDumpBytesPerRow) {
      target = rowStart + k;
      m_highNibble = shifted % 3 == 0;
    } else {
      target = rowStart + kDumpBytesPerRow - 1;
      m_highNibble = false;
    }
  } else {
    // A click in the character part picks the byte and leaves the digit choice as it was.
    target = rowStart + std::min(column - kDumpAsciiColumn, kDumpBytesPerRow - 1);
  }
  // A click on the blank cells of a short last row ends up on the last byte.
  m_cursorByte = static_cast<int32_t>(std::min<int64_t>(target, LastIndex()));
}

void DumpEditModel::MoveCursorTo(int64_t byteIndex) {
  m_cursorByte = static_cast<int32_t>(std::clamp<int64_t>(byteIndex, 0, LastIndex()));
  m_highNibble = true;
}

std::vector<uint32_t> DumpEditModel::TypedCellsIn(int32_t first, int32_t last) const {
  std::vector<uint32_t> cells;
  // The end is exclusive: first 0 and last 32 cover bytes 0 to 31. This relies on CellKey ordering
  // cells by byte, with the high digit before the low one.
  auto end = m_typed.lower_bound(CellKey(last, true));
  for (auto it = m_typed.lower_bound(CellKey(first, true)); it != end; ++it) cells.push_back(*it);
  return cells;
}

std::string DumpEditModel::RowText(int64_t row) const {
  std::string text(kDumpRowChars, ' ');
  FormatDumpRow(m_buffer.data(), m_buffer.size(), static_cast<std::size_t>(row) * kDumpBytesPerRow,
                text.data());
  return text;
}

std::string DumpEditModel::ViewText() const {
  std::string text;
  const int64_t rows = RowCount();
  // Sized once, with one extra character per row for the line break, so that the rows are
  // formatted in place without a string for each.
  text.resize(static_cast<std::size_t>(rows) * (kDumpRowChars + 1));
  char* out = text.data();
  for (int64_t row = 0; row < rows; ++row) {
    FormatDumpRow(m_buffer.data(), m_buffer.size(),
                  static_cast<std::size_t>(row) * kDumpBytesPerRow, out);
    out[kDumpRowChars] = '\n';
    out += kDumpRowChars + 1;
  }
  return text;
}

void DumpEditModel::LoadBytes(const uint8_t* data, std::size_t size) {
  std::memcpy(m_buffer.data(), data, std::min(size, m_buffer.size()));
  Refresh();
}

int64_t DumpEditModel::Find(const std::vector<uint8_t>& pattern, int64_t from) const {
  if (pattern.empty() || pattern.size() > m_buffer.size()) return -1;
  // A start equal to the size is allowed: it comes from a cursor on the last byte, and the first
  // search then covers nothing.
  from = std::clamp<int64_t>(from, 0, static_cast<int64_t>(m_buffer.size()));
  auto begin = m_buffer.begin();
  auto found = std::search(begin + from, m_buffer.end(), pattern.begin(), pattern.end());
  if (found != m_buffer.end()) return found - begin;
  // From the start again, up to where a match would reach the first byte already searched.
  auto wrapEnd = begin + std::min<int64_t>(from + static_cast<int64_t>(pattern.size()) - 1,
                                           static_cast<int64_t>(m_buffer.size()));
  // For 10 bytes, a pattern of 3 and a start at 6, the second range ends at 8, so matches starting
  // at 0 to 5 are tried. A miss returns wrapEnd here, not the end of the image.
  found = std::search(begin, wrapEnd, pattern.begin(), pattern.end());
  return found != wrapEnd ? found - begin : -1;
}

// ---- Go to address and search ----

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// A leading 0x or a trailing h selects base 16, otherwise the text is decimal: "10" is 10 and
// "10h" is 16. On failure *address is left untouched.
bool ParseDumpAddress(std::string_view text, int64_t* address) {
  text = Trimmed(text);
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) {
    base = 16;
    text.remove_suffix(1);
  }
  // Catches a lone "h", of which nothing remains once the suffix is removed.
  if (text.empty() || text.size() > 16) return false;
  int64_t value = 0;
  for (char c : text) {
    int digit = HexValue(c);
    // Refuses "1A" without a hex mark, since A is 10 and the base is 10.
    if (digit < 0 || digit >= base) return false;
    value = value * base + digit;
    // Tested after each digit, so the 64-bit value cannot overflow before the limit is noticed.
    if (value > INT32_MAX) return false;
  }
  *address = value;
  return true;
}

// On failure the pattern may hold the bytes read so far, so the result has to be checked before
// using it.
bool ParseBytePattern(std::string_view text, std::vector<uint8_t>* pattern) {
  pattern->clear();
  text = Trimmed(text);
  // Two characters are required so that a single quote mark does not count as both opening and
  // closing. The text between the marks is taken byte for byte, inner blanks included.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
    pattern->assign(text.begin(), text.end());
    return !pattern->empty();
  }
  // Holds the first digit of a pair, or -1 between pairs. Separators are optional there, so "DEAD"
  // and "DE,AD" give the same two bytes.
  int pending = -1;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '\t') {
      if (pending >= 0) return false;  // a lone digit
      continue;
    }
    int digit = HexValue(c);
    if (digit < 0) return false;
    if (pending < 0) {
      pending = digit;
    } else {
      pattern->push_back(static_cast<uint8_t>(pending << 4 | digit));
      pending = -1;
    }
  }
  // "DE A" fails because a digit is still pending, and a text of separators alone because no byte
  // was read.
  return pending < 0 && !pattern->empty();
}

// ---- Image files ----

std::string SavePathFor(const std::string& chosen, ImageFormat format) {
  if (chosen.find('.') != std::string::npos) return chosen;
  switch (format) {
    case ImageFormat::kIntelHex: return chosen + ".hex";
    case ImageFormat::kSRecord: return chosen + ".srec";
    case ImageFormat::kBinary: break;
  }
  return chosen + ".bin";
}

bool EditorImageFormat(const std::string& path, const std::string& chosenFormat,
                       ImageFileFormat* format) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  std::string extension = hasExtension ? path.substr(dot) : std::string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool extensionNamesFormat =
      extension == ".bin" || ImageFormatOfPath(path) != ImageFormat::kBinary;
  std::string error;
  return ChooseImageFormat(path, extensionNamesFormat ? std::string() : chosenFormat, format,
                           &error);
}

std::string FillFormat(const char* format, const std::string& text) {
  std::string filled = format;
  // Only the first "%s" is replaced, as plain text, so percent signs in a path are not read as
  // format codes.
  std::size_t at = filled.find("%s");
  if (at != std::string::npos) filled.replace(at, 2, text);
  return filled;
}

}  // namespace chipwright
