// Real parts the simulator can attach by name: every row of data/chips/*.csv turned into
// ChipFacts, with typical datasheet times of the family where the tables give none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/chips/Chip.h"

namespace sim {

// The part of that name (letter case ignored). A name without an ordering suffix also finds
// the first row whose name is that name followed by "-" ("W25Q32JV" finds "W25Q32JV-IM").
// Null when there is none.
const ChipFacts* FindCataloguePart(std::string_view name);

// All parts, in table order (SPI NOR, SPI EEPROM, I2C EEPROM).
const std::vector<ChipFacts>& CatalogueParts();

// Typical times of the SPI NOR family, used for every flash part.
namespace flash_times {
constexpr Micros kPageProgram = 700;
constexpr Micros kByteProgram = 10;
constexpr Micros kStatusWrite = 10000;
constexpr Micros kPageErase = 10000;        // 256-byte page erase
constexpr Micros kSectorErase = 45000;      // 4 KiB
constexpr Micros kBlock32Erase = 120000;
constexpr Micros kBlock64Erase = 150000;
constexpr Micros kBlock256Erase = 500000;
constexpr Micros kChipErasePerMiB = 2500000;
}  // namespace flash_times
// Write cycle of the 25xx family.
constexpr Micros kSpiEepromWriteCycle = 5000;

}  // namespace sim
