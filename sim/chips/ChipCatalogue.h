// SPDX-License-Identifier: MIT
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

// Typical times of the SPI NOR family, used for every flash part (Winbond W25Q datasheets:
// W25Q32FV/W25Q32JV, AC electrical characteristics), and the maximum figures of the same
// tables for `timing=realistic-max`.
namespace flash_times {
constexpr Micros kPageProgram = 700;        // W25Q..FV and most other families
constexpr Micros kPageProgramJv = 400;      // W25Q..JV
// The parts without a page program (SST25VF016B/032B/040B and the rest of the family, their
// datasheets): byte program and AAI word program 7 us (at most 10 us), 4 KiB sector and 32/64
// KiB block erase 18 ms (at most 25 ms), chip erase 35 ms (at most 50 ms), status write 10 ms
// at most.
constexpr Micros kByteProgram = 7;
constexpr Micros kByteProgramMax = 10;
constexpr Micros kByteProgramEraseUnit = 18000;
constexpr Micros kByteProgramEraseUnitMax = 25000;
constexpr Micros kByteProgramChipErase = 35000;
constexpr Micros kByteProgramChipEraseMax = 50000;
constexpr Micros kStatusWrite = 10000;
constexpr Micros kPageErase = 10000;        // 256-byte page erase
constexpr Micros kSectorErase = 45000;      // 4 KiB
constexpr Micros kBlock32Erase = 120000;
constexpr Micros kBlock64Erase = 150000;
constexpr Micros kBlock256Erase = 500000;
constexpr Micros kChipErasePerMiB = 2500000;  // W25Q32JV 10 s, W25Q128JV 40 s

constexpr Micros kPageProgramMax = 3000;
constexpr Micros kStatusWriteMax = 15000;
constexpr Micros kSectorEraseMax = 400000;
constexpr Micros kBlock32EraseMax = 1600000;
constexpr Micros kBlock64EraseMax = 2000000;
constexpr Micros kChipEraseMaxFactor = 5;     // W25Q32JV 50 s, W25Q128JV 200 s
}  // namespace flash_times

// Replaces a flash part's typical program, status write and erase times by the datasheets'
// maximum ones. Times that are not the family's typical figures (set by a chip option) stay.
void UseMaximumTimes(ChipFacts* facts);

// The family's typical chip erase time for a part of SIZE bytes.
Micros TypicalChipErase(uint32_t size);
// Write cycle of the 25xx family.
constexpr Micros kSpiEepromWriteCycle = 5000;

}  // namespace sim
