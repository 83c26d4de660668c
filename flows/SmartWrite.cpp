// SPDX-License-Identifier: MIT
#include "flows/SmartWrite.h"

#include <algorithm>

namespace chipwright {

namespace {

// True when programming (which only clears bits) cannot turn from into to.
bool NeedsErase(const uint8_t* from, const uint8_t* to, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if ((from[i] & to[i]) != to[i]) return true;
  }
  return false;
}

bool AllBlank(const uint8_t* data, uint32_t length) {
  return std::all_of(data, data + length, [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

SmartWritePlan PlanSmartWrite(const uint8_t* chip, const uint8_t* image, uint32_t size,
                              uint32_t pageSize, std::vector<EraseUnitChoice> units) {
  SmartWritePlan plan;
  units.erase(std::remove_if(units.begin(), units.end(),
                             [size](const EraseUnitChoice& u) { return u.bytes == 0 || size % u.bytes != 0; }),
              units.end());
  std::sort(units.begin(), units.end(),
            [](const EraseUnitChoice& a, const EraseUnitChoice& b) { return a.bytes > b.bytes; });
  std::vector<uint8_t> after(chip, chip + size);
  if (!units.empty()) {
    const uint32_t smallest = units.back().bytes;
    std::vector<bool> needed(size / smallest), covered(size / smallest, false);
    for (uint32_t u = 0; u < needed.size(); ++u) {
      needed[u] = NeedsErase(chip + u * smallest, image + u * smallest, smallest);
    }
    for (const EraseUnitChoice& unit : units) {
      const uint32_t per = unit.bytes / smallest;
      SmartWritePlan::Erase erase{unit.command, {}};
      for (uint32_t first = 0; first < needed.size(); first += per) {
        bool all = true;
        for (uint32_t u = first; u < first + per && all; ++u) all = needed[u] && !covered[u];
        if (!all) continue;
        std::fill(covered.begin() + first, covered.begin() + first + per, true);
        const uint32_t start = first * smallest;
        erase.ranges.push_back({start, start + unit.bytes - 1});
        std::fill(after.begin() + start, after.begin() + start + unit.bytes, 0xFF);
      }
      plan.erasedUnits += static_cast<uint32_t>(erase.ranges.size());
      if (!erase.ranges.empty()) plan.erases.push_back(std::move(erase));
    }
  } else if (NeedsErase(chip, image, size)) {
    plan.possible = false;
    return plan;
  }
  for (uint32_t page = 0; page < size; page += pageSize) {
    const uint32_t length = std::min(pageSize, size - page);
    if (std::equal(image + page, image + page + length, after.begin() + page)) continue;
    if (AllBlank(image + page, length)) continue;
    ++plan.programmedPages;
    if (!plan.programRuns.empty() && plan.programRuns.back().end + 1 == page) {
      plan.programRuns.back().end = page + length - 1;
    } else {
      plan.programRuns.push_back({page, page + length - 1});
    }
  }
  return plan;
}

}  // namespace chipwright
