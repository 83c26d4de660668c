// SPDX-License-Identifier: MIT
// Writing only what differs: from the chip's contents and the image, which erase units must
// be erased (a bit would have to go from 0 to 1) and which pages must then be programmed
// (they differ from what the chip will hold and are not all 0xFF).
#pragma once

#include <cstdint>
#include <vector>

#include "flows/Operations.h"

namespace chipwright {

// An erase command the part offers and the size of its unit.
struct EraseUnitChoice {
  int command = 0;  // kEraseSer, kEraseBer1, kEraseBer2
  uint32_t bytes = 0;
};

struct SmartWritePlan {
  struct Erase {
    int command = 0;
    std::vector<SectorRange> ranges;  // one range per unit
  };
  std::vector<Erase> erases;              // largest unit first
  std::vector<SectorRange> programRuns;   // runs of whole pages, in address order
  uint32_t erasedUnits = 0;
  uint32_t programmedPages = 0;
  bool possible = true;  // false: an erase is needed and the part offers no unit
};

// Needed units are erased with the largest unit whose every smallest unit needs erasing;
// the rest with the smallest unit. size must be a multiple of pageSize and of every unit.
SmartWritePlan PlanSmartWrite(const uint8_t* chip, const uint8_t* image, uint32_t size,
                              uint32_t pageSize, std::vector<EraseUnitChoice> units);

}  // namespace chipwright
