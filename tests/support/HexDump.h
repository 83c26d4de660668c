// SPDX-License-Identifier: MIT
// Reads a hex dump as the tools print one: "hexdump -C" lines (offset, sixteen bytes, an
// optional |text| column) and "xxd" lines (offset with a colon, eight groups of two bytes,
// text). The offset of each line places its bytes; a gap or an overlap makes the dump
// unreadable (an empty result), so that a mistyped fixture fails loudly.
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace chipwright::test_support {

inline bool AllHex(const std::string& word) {
  for (char c : word)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return !word.empty();
}

inline std::vector<uint8_t> ParseHexDump(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (const std::size_t bar = line.find('|'); bar != std::string::npos) line.resize(bar);
    std::istringstream words(line);
    std::string offsetWord;
    if (!(words >> offsetWord) || offsetWord[0] == '#') continue;
    const bool xxd = offsetWord.back() == ':';
    if (xxd) offsetWord.pop_back();
    if (!AllHex(offsetWord)) return {};
    const unsigned long offset = std::stoul(offsetWord, nullptr, 16);
    std::vector<uint8_t> row;
    // xxd: groups of four hex digits (two at the end of an odd dump), then the text column.
    const std::size_t groupLength = xxd ? 4 : 2;
    for (std::string word; words >> word;) {
      if (!AllHex(word) || (word.size() != groupLength && !(xxd && word.size() == 2))) break;
      for (std::size_t i = 0; i < word.size(); i += 2)
        row.push_back(static_cast<uint8_t>(std::stoul(word.substr(i, 2), nullptr, 16)));
      if (row.size() >= 16) break;
    }
    if (row.empty()) continue;  // a last line that holds the length alone
    if (offset != bytes.size()) return {};
    bytes.insert(bytes.end(), row.begin(), row.end());
  }
  return bytes;
}

inline std::vector<uint8_t> ReadHexDump(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return ParseHexDump(text.str());
}

}  // namespace chipwright::test_support
