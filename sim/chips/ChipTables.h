// SPDX-License-Identifier: MIT
// The text of data/chips/*.csv, embedded at build time (see EmbedChipTables.cmake).
#pragma once

namespace sim {

extern const char* const kSpiNorTable;
extern const char* const kSpiNor4ByteTable;
extern const char* const kSpiEepromTable;
extern const char* const kI2cEepromTable;

}  // namespace sim
