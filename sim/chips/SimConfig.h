// SPDX-License-Identifier: MIT
// The simulator's configuration text: which adapters are plugged in, by serial number, with
// which chip, image file, timing, buffer sizes, supply and faults. The grammar is described
// in sim/README.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/chips/Chip.h"

namespace sim {

// Faults that an adapter or its chip shows. Counts are 1-based and counted from the moment
// the fault is set (at attach, or by the control interface).
struct FaultSettings {
  int64_t nackFrom = -1;             // I2C chip: no acknowledge from this memory address on
  bool stuckBusy = false;            // the chip's busy state never ends
  int64_t slowProgramFrom = -1;      // SPI Flash: page programs from this address on …
  int64_t slowProgramMs = 0;         // … keep the chip busy this long
  uint32_t programStretch = 1;       // SPI Flash: every program takes this many times as long
  bool noSupply = false;             // the adapter's target supply does not come up
  int64_t unplugAfterCommands = -1;  // the adapter disappears after executing N commands
  int64_t unplugAfterBlocks = -1;    // … after receiving N command blocks
  int64_t loseBlock = -1;            // response block N is dropped and never announced
  int64_t staleBlock = -1;           // response block N is replaced by the one sent before it
  int64_t holdReport = -1;           // interrupt report N is held back …
  unsigned holdReportMs = 0;         // … for this long
  uint16_t errorWord = 0;            // the next program ends with this error word
  uint8_t endBits = 0;               // … and with these report bits (5, 6, 7)
  int64_t badMarkBlock = -1;         // response block N goes out without 0xDB
  int64_t badOpcodeBlock = -1;       // the first response of block N has an unknown opcode
  bool runAgain = false;             // every program ends asking to be run again
  bool floodResponses = false;       // programs never end: copies of their last block follow
};

struct AdapterConfig {
  std::string serial;
  bool hasChip = false;
  ChipFacts chip;
  std::string imagePath;
  uint8_t fill = 0xFF;
  bool realistic = false;
  double timeScale = 1.0;
  bool maximumTimes = false;  // the datasheets' maximum program and erase times
  unsigned codeBlocks = 16;
  unsigned responseBlocks = 8;
  bool externalSupply = false;
  double externalVolts = 3.3;
  bool boardPullups = true;
  int powerOnInterface = -1;  // -1: the attached chip's bus
  uint16_t vendorId = 0x1209;
  uint16_t productId = 0x4B32;
  uint16_t updateProductId = 0x4B33;
  bool updateMode = false;
  // The unit id (0-255) the host library binds to this adapter, as a "UnitID%03d" setting
  // naming its serial would on real adapters; none: bound as an adapter without a setting.
  std::optional<uint8_t> unitId;
  FaultSettings faults;
};

struct SimConfig {
  std::vector<AdapterConfig> adapters;
};

// Parses a whole configuration text. On failure returns nothing and *error names the bad
// item ("adapter 'KT2-0001': unknown option 'chp'").
std::optional<SimConfig> ParseSimConfig(std::string_view text, std::string* error);

// Applies one fault item ("lose-block:3", "stuck-busy", "clear") to a fault set; false with
// *error when the item is not understood.
bool ApplyFaultItem(std::string_view item, FaultSettings* faults, std::string* error);

// Resolves a chip description: a part name of the catalogue or a generic description
// ("spi-flash:size=4M,page=256"). False with *error when it names nothing.
bool ResolveChip(std::string_view description, ChipFacts* facts, std::string* error);

// Numbers as written in the configuration: decimal, 0x hexadecimal, with K/M suffixes.
std::optional<uint64_t> ParseConfigNumber(std::string_view text);

}  // namespace sim
