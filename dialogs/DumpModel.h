// SPDX-License-Identifier: MIT
// The hex dump editor without a toolkit: the image, the row text of the dump, the cursor with
// its key and click rules, the digits typed since the last refresh, and the image files.
// The window (DlgDumpEdit.h) draws what this holds and feeds it keys and clicks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/ImageFiles.h"

namespace chipwright {

// Row layout: "%08X: ", sixteen "%02X" each followed by a space ("-" after the eighth),
// "| ", sixteen characters.
inline constexpr int kDumpBytesPerRow = 16;
inline constexpr int kDumpHexColumn = 10;
inline constexpr int kDumpAsciiColumn = 60;
inline constexpr int kDumpRowChars = 76;
// The column header: "+0" over the first byte's digits, "0123456789ABCDEF" over the characters.
inline constexpr const char* kDumpHeaderText =
    " address  +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F   0123456789ABCDEF";
// The image of an editor that has not been given a size yet.
inline constexpr int32_t kDumpInitialSize = 8192;
inline constexpr uint8_t kDumpBlankByte = 0xFF;

// Bytes of an image: a vector whose new elements are left as they are instead of zeroed,
// since every byte is written at once (filled or read from a file) and 16 MiB of zeroes
// would cost as much as reading the file.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};
using ImageBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// The character a byte stands for in the character part: itself from 0x20 to 0x7E, else ".".
inline char DumpCharOf(uint8_t value) {
  return value >= 0x20 && value <= 0x7E ? static_cast<char>(value) : '.';
}

// Writes the kDumpRowChars characters of the row at rowAddress (a multiple of 16). Bytes
// beyond imageSize (only in a last, partial row) are shown as blanks.
void FormatDumpRow(const uint8_t* image, std::size_t imageSize, std::size_t rowAddress, char* out);

// The cursor keys of the editor; digits are typed through TypeDigit.
enum class DumpKey { kOther, kLeft, kRight, kUp, kDown, kPageUp, kPageDown, kHome, kEnd };

class DumpEditModel {
 public:
  DumpEditModel();

  // A new image of size bytes (at least one), every byte 0xFF, cursor on byte 0.
  void ResetBuffer(int32_t size);
  // After the image changed as a whole: the cursor back to byte 0, high digit, and the marks
  // of typed digits gone (the whole view is drawn anew).
  void Refresh();

  uint8_t* Data() { return m_buffer.data(); }
  const uint8_t* Data() const { return m_buffer.data(); }
  int32_t Size() const { return static_cast<int32_t>(m_buffer.size()); }
  int32_t LastIndex() const { return Size() - 1; }
  // Rows of the view; a last, partial row is shown too.
  int64_t RowCount() const {
    return (static_cast<int64_t>(Size()) + kDumpBytesPerRow - 1) / kDumpBytesPerRow;
  }

  int32_t CursorByte() const { return m_cursorByte; }
  bool CursorOnHighDigit() const { return m_highNibble; }
  int64_t CursorRow() const { return m_cursorByte / kDumpBytesPerRow; }
  // Text column of the cursor cell in its row.
  int CursorColumn() const {
    return kDumpHexColumn + 3 * (m_cursorByte % kDumpBytesPerRow) + (m_highNibble ? 0 : 1);
  }

  void ApplyKey(DumpKey key);
  // Types one hex digit (0–15) into the cursor cell, marks it typed and moves as Right.
  void TypeDigit(int value);
  // A press on the character at (row, column) of the view text.
  void ClickAt(int64_t row, int column);
  // Puts the cursor on a byte (clamped to the image), high digit.
  void MoveCursorTo(int64_t byteIndex);

  // True when the digit of byte index (high or low) was typed since the last refresh.
  bool IsTyped(int32_t byteIndex, bool highDigit) const {
    return m_typed.count(CellKey(byteIndex, highDigit)) != 0;
  }
  // The typed digits from byte first up to (not including) byte last, as cell keys
  // (2 × byte, + 1 for the low digit), in order.
  std::vector<uint32_t> TypedCellsIn(int32_t first, int32_t last) const;
  static uint32_t CellKey(int32_t byteIndex, bool highDigit) {
    return static_cast<uint32_t>(byteIndex) * 2u + (highDigit ? 0u : 1u);
  }

  std::string RowText(int64_t row) const;
  // The whole view text, each row ended by "\n" (for tests and copies; a 16 MiB image gives
  // 80 MB of text).
  std::string ViewText() const;

  // Replaces the first bytes of the image with data (as many as fit) and refreshes.
  void LoadBytes(const uint8_t* data, std::size_t size);
  // True once a digit was typed since the image last changed as a whole (reset, load, read)
  // or was saved: the image then holds edits that exist nowhere else.
  bool Edited() const { return m_edited; }
  void MarkSaved() { m_edited = false; }

  // The first byte at or after from where pattern occurs, searching on from the start when
  // nothing is found before the end; -1 when it occurs nowhere.
  int64_t Find(const std::vector<uint8_t>& pattern, int64_t from) const;

 private:
  void MoveRight();

  ImageBytes m_buffer;
  int32_t m_cursorByte = 0;
  bool m_highNibble = true;
  std::set<uint32_t> m_typed;
  bool m_edited = false;
};

// ---- Go to address and search ----

// An address as the user types it: hexadecimal with an "h" suffix or a "0x" prefix, else
// decimal. False for anything else (also negative values and trailing garbage).
bool ParseDumpAddress(std::string_view text, int64_t* address);
// A byte pattern: hex pairs, with or without spaces or commas between them ("DE AD BE EF",
// "deadbeef"), or text in double quotes searched as its bytes ("\"BOOT\""). False for an empty
// or malformed pattern.
bool ParseBytePattern(std::string_view text, std::vector<uint8_t>* pattern);

// ---- Image files ----

// The editor reads and writes images through the one reader and writer of both front ends
// (model/ImageFiles.h); these are its rules around them.

// The path a save writes: the format's extension (".bin", ".hex", ".srec") appended when the
// path holds no "." at all.
std::string SavePathFor(const std::string& chosen, ImageFormat format = ImageFormat::kBinary);
// The format of a file the user chose: its extension when that names a format (".bin" or
// one of the text formats' extensions), else the format chosen in the file dialog ("bin",
// "ihex", "srec"; empty: raw binary).
bool EditorImageFormat(const std::string& path, const std::string& chosenFormat,
                       ImageFileFormat* format);

// A box text with its one "%s" replaced by text.
std::string FillFormat(const char* format, const std::string& text);

}  // namespace chipwright
