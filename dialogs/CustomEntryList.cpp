// SPDX-License-Identifier: MIT
#include "dialogs/CustomEntryList.h"

#include <cctype>

#include "model/DeviceDatabase.h"
#include "platform/Language.h"

namespace chipwright {

int MemorySizeOfIndex(int index) {
  if (index < 0) return 0;
  // The table ends at the first negative byte count, so 0 could still be a listed size.
  for (int i = 0; kMemorySizeTable[i].bytes >= 0; ++i)
    if (i == index) return kMemorySizeTable[i].bytes;
  return 0;
}

int MemorySizeIndexOf(int bytes) {
  for (int i = 0; kMemorySizeTable[i].bytes >= 0; ++i)
    if (kMemorySizeTable[i].bytes == bytes) return i;
  return -1;
}

std::vector<int> PageSizeChoices(int capacityBytes) {
  std::vector<int> sizes;
  // A capacity of 16 gives 2, 4, 8, 16; one below 2 gives an empty list.
  for (int size = 2; size <= capacityBytes && size <= 1024; size *= 2) sizes.push_back(size);
  return sizes;
}

int PageSizeOfIndex(int capacityBytes, int index) {
  const std::vector<int> sizes = PageSizeChoices(capacityBytes);
  return index >= 0 && index < static_cast<int>(sizes.size()) ? sizes[index] : 0;
}

std::vector<std::string> CapacityTexts() {
  std::vector<std::string> texts;
  for (int i = 0; kMemorySizeTable[i].bytes >= 0; ++i) texts.push_back(platform::Tr(kMemorySizeTable[i].text));
  return texts;
}

std::vector<std::string> PageSizeTexts(int capacityBytes) {
  std::vector<std::string> texts;
  for (int size : PageSizeChoices(capacityBytes)) texts.push_back(platform::Tr("%1 byte", {std::to_string(size)}));
  return texts;
}

int CompareNamesIgnoringCase(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // tolower is undefined for negative char values, hence the casts.
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string TrimmedName(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace chipwright
