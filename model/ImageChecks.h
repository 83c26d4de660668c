// SPDX-License-Identifier: MIT
// What the command line and the window say about image bytes beyond a plain verify: where
// two images differ (a verify, or two reads of the same chip), whether an image is blank,
// and its CRC-32 and SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace chipwright {

// A run of differing (or non-blank) bytes; both ends are addresses, end inclusive.
struct AddressRange {
  uint32_t start = 0;
  uint32_t end = 0;
  bool operator==(const AddressRange&) const = default;
};

// How two images of the same addresses differ: the number of differing bytes and the
// first ranges of them (at most the number asked for; count goes on past them).
struct DifferenceSummary {
  uint64_t count = 0;
  std::vector<AddressRange> ranges;
  uint64_t rangeCount = 0;  // all ranges, also those not kept
  bool Empty() const { return count == 0; }
};

inline constexpr std::size_t kDifferenceRangesShown = 8;

// Compares a and b (length bytes each) that stand for the addresses from base on.
DifferenceSummary SummarizeDifferences(const uint8_t* a, const uint8_t* b, std::size_t length,
                                       uint32_t base,
                                       std::size_t rangesKept = kDifferenceRangesShown);

// The same summary made piece by piece, for images that arrive in pieces (a verify that
// compares the chip's data as it comes): a range that runs across two pieces is one range.
class DifferenceCounter {
 public:
  explicit DifferenceCounter(uint32_t base, std::size_t rangesKept = kDifferenceRangesShown)
      : m_base(base), m_rangesKept(rangesKept) {}
  // Compares the next length bytes of a and b, which follow the ones added so far.
  void Add(const uint8_t* a, const uint8_t* b, std::size_t length);
  // Forgets every piece added.
  void Restart() { *this = DifferenceCounter(m_base, m_rangesKept); }
  const DifferenceSummary& Summary() const { return m_summary; }
  // The byte of a at the first difference (when there is one).
  uint8_t FirstDifferingByte() const { return m_firstDifferingByte; }

 private:
  uint32_t m_base;
  std::size_t m_rangesKept;
  DifferenceSummary m_summary;
  uint64_t m_added = 0;
  bool m_lastByteDiffers = false;
  uint8_t m_firstDifferingByte = 0;
};

// "1234 bytes differ in 3 ranges: 0x00100-0x001FF, …" (addresses as the verify line gives
// them, at least five hex digits); empty for no difference.
std::string FormatDifferenceSummary(const DifferenceSummary& summary);

// Blank means every byte is 0xFF.
struct BlankCheck {
  bool blank = true;
  uint32_t firstUsed = 0;  // the first address not 0xFF (absolute), when not blank
  uint64_t usedBytes = 0;  // how many bytes are not 0xFF
};
BlankCheck CheckBlank(const uint8_t* data, std::size_t length, uint32_t base);

// The CRC-32 (zlib's, the one of zip and PNG) and SHA-256 of the bytes.
struct Checksums {
  uint32_t crc32 = 0;
  std::string sha256;  // 64 lowercase hex digits
};
// False when the hash library fails (then *checksums is unchanged).
bool ComputeChecksums(const uint8_t* data, std::size_t length, Checksums* checksums);

// "CRC-32 1c291ca3  SHA-256 <hex>".
std::string FormatChecksums(const Checksums& checksums);

}  // namespace chipwright
