// SPDX-License-Identifier: MIT
#include "model/ImageChecks.h"

#include "platform/Language.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace chipwright {

namespace {

std::string Address(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%05X", static_cast<unsigned>(address));
  return text;
}

}  // namespace

DifferenceSummary SummarizeDifferences(const uint8_t* a, const uint8_t* b, std::size_t length,
                                       uint32_t base, std::size_t rangesKept) {
  DifferenceCounter counter(base, rangesKept);
  counter.Add(a, b, length);
  return counter.Summary();
}

void DifferenceCounter::Add(const uint8_t* a, const uint8_t* b, std::size_t length) {
  std::size_t i = 0;
  while (i < length) {
    const std::size_t from = static_cast<std::size_t>(std::mismatch(a + i, a + length, b + i).first - a);
    if (from == length) {
      m_lastByteDiffers = false;
      break;
    }
    std::size_t to = from;
    while (to < length && a[to] != b[to]) ++to;
    if (m_summary.count == 0) m_firstDifferingByte = a[from];
    m_summary.count += to - from;
    const auto last = static_cast<uint32_t>(m_base + m_added + to - 1);
    if (from == 0 && m_lastByteDiffers) {
      // The range of the previous piece goes on.
      if (m_summary.ranges.size() == m_summary.rangeCount) m_summary.ranges.back().end = last;
    } else {
      ++m_summary.rangeCount;
      if (m_summary.ranges.size() < m_rangesKept) {
        m_summary.ranges.push_back({static_cast<uint32_t>(m_base + m_added + from), last});
      }
    }
    m_lastByteDiffers = to == length;
    i = to;
  }
  m_added += length;
}

std::string FormatDifferenceSummary(const DifferenceSummary& summary) {
  if (summary.Empty()) return "";
  const bool oneByte = summary.count == 1, oneRange = summary.rangeCount == 1;
  std::string text = platform::Tr(oneByte ? (oneRange ? N_("%1 byte differs in %2 range: ")
                                                      : N_("%1 byte differs in %2 ranges: "))
                                          : (oneRange ? N_("%1 bytes differ in %2 range: ")
                                                      : N_("%1 bytes differ in %2 ranges: ")),
                                  {std::to_string(summary.count), std::to_string(summary.rangeCount)});
  for (std::size_t i = 0; i < summary.ranges.size(); ++i) {
    const AddressRange& r = summary.ranges[i];
    text += (i ? ", " : "") + Address(r.start);
    if (r.end != r.start) text += "-" + Address(r.end);
  }
  // The ranges not listed.
  if (summary.rangeCount > summary.ranges.size()) text += platform::Tr(", …");
  return text;
}

BlankCheck CheckBlank(const uint8_t* data, std::size_t length, uint32_t base) {
  BlankCheck check;
  const uint8_t* used = std::find_if(data, data + length, [](uint8_t byte) { return byte != 0xFF; });
  if (used == data + length) return check;
  check.blank = false;
  check.firstUsed = static_cast<uint32_t>(base + (used - data));
  check.usedBytes = static_cast<uint64_t>(
      std::count_if(used, data + length, [](uint8_t byte) { return byte != 0xFF; }));
  return check;
}

bool ComputeChecksums(const uint8_t* data, std::size_t length, Checksums* checksums) {
  // zlib's crc32 takes a length of type uInt: large images go in pieces.
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t done = 0; done < length;) {
    const std::size_t piece = std::min<std::size_t>(length - done, 1u << 30);
    crc = crc32(crc, data + done, static_cast<uInt>(piece));
    done += piece;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), data, length) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1) {
    return false;
  }
  std::string hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < digestLength; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0F];
  }
  checksums->crc32 = static_cast<uint32_t>(crc);
  checksums->sha256 = std::move(hex);
  return true;
}

std::string FormatChecksums(const Checksums& checksums) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(checksums.crc32));
  return std::string("CRC-32 ") + crc + "  SHA-256 " + checksums.sha256;
}

}  // namespace chipwright
