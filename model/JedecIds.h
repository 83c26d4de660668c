// SPDX-License-Identifier: MIT
// The JEDEC identifications (9Fh: manufacturer byte, then memory type and capacity) of the
// SPI NOR Flash parts of the part tables in data/chips/, built in at configure time, and the
// parts an identification names. Several parts often share one identification (a family's
// speed grades, voltage ranges, revisions): a lookup gives them all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace chipwright {

struct JedecPart {
  const char* manufacturer;
  const char* part;
  uint8_t manufacturerId;
  uint16_t deviceId;  // memory type << 8 | capacity
  uint32_t sizeBytes;
};

const std::vector<JedecPart>& JedecParts();

// The parts of the tables with this identification, in table order.
std::vector<JedecPart> PartsWithJedecId(const uint8_t id[3]);

// True when the bytes are what a missing or unpowered chip gives (all 00 or all FF).
bool NoChipAnswers(const uint8_t id[3]);

// "EF 40 16".
std::string FormatJedecId(const uint8_t id[3]);

}  // namespace chipwright
