// SPDX-License-Identifier: MIT
#include "model/JedecIds.h"

#include <cstdio>

namespace chipwright {

namespace {

// Generated from data/chips/spi_nor*.csv by model/CMakeLists.txt.
const JedecPart kJedecTable[] = {
#include "JedecTable.inc"
};

}  // namespace

const std::vector<JedecPart>& JedecParts() {
  static const std::vector<JedecPart> parts(std::begin(kJedecTable), std::end(kJedecTable));
  return parts;
}

std::vector<JedecPart> PartsWithJedecId(const uint8_t id[3]) {
  std::vector<JedecPart> found;
  const uint16_t device = static_cast<uint16_t>(id[1] << 8 | id[2]);
  for (const JedecPart& part : JedecParts()) {
    if (part.manufacturerId == id[0] && part.deviceId == device) found.push_back(part);
  }
  return found;
}

bool NoChipAnswers(const uint8_t id[3]) {
  const bool zeros = id[0] == 0x00 && id[1] == 0x00 && id[2] == 0x00;
  const bool ones = id[0] == 0xFF && id[1] == 0xFF && id[2] == 0xFF;
  return zeros || ones;
}

std::string FormatJedecId(const uint8_t id[3]) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X", id[0], id[1], id[2]);
  return text;
}

}  // namespace chipwright
