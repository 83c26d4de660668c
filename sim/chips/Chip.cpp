// SPDX-License-Identifier: MIT
#include "sim/chips/Chip.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/AtomicFile.h"

#include "sim/chips/ChipModels.h"

namespace sim {

Chip::Chip(ChipFacts facts, uint8_t fill) : m_facts(std::move(facts)) {
  m_memory.assign(m_facts.size, fill);
}

Chip::~Chip() = default;

bool LoadChipImage(const std::string& path, Chip* chip, std::string* why) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return true;  // created on the first save
  auto& memory = chip->Memory();
  std::size_t fileSize = memory.size();  // stays so when the file cannot be opened
  std::string readError;
  if (platform::ReadFileInto(path, memory.data(), memory.size(), &fileSize, &readError)) {
    return true;
  }
  *why = fileSize != memory.size() ? "holds " + std::to_string(fileSize) + " bytes, the chip " +
                                         std::to_string(memory.size())
                                   : "cannot be read: " + readError;
  return false;
}

std::unique_ptr<Chip> MakeChip(const ChipFacts& facts, uint8_t fill) {
  switch (facts.kind) {
    case ChipKind::I2cEeprom:
      return std::make_unique<I2cEeprom>(facts, fill);
    case ChipKind::SpiEeprom:
      return std::make_unique<SpiEeprom>(facts, fill);
    case ChipKind::SpiFlash:
      return std::make_unique<SpiFlash>(facts, fill);
  }
  return nullptr;
}

namespace {

// The four data lines during one clock, IO3 in bit 3 … IO0 in bit 0, as a chip drives them.
uint8_t ChipLinesAt(int chipLines, const uint8_t* bytes, std::size_t available, std::size_t clock) {
  switch (chipLines) {
    case 4: {
      std::size_t index = clock / 2;
      uint8_t byte = index < available ? bytes[index] : 0xFF;
      return (clock % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
    }
    case 2: {
      std::size_t index = clock / 4;
      uint8_t byte = index < available ? bytes[index] : 0xFF;
      int shift = 6 - 2 * static_cast<int>(clock % 4);
      return static_cast<uint8_t>(0x0C | ((byte >> shift) & 0x03));
    }
    default: {
      std::size_t index = clock / 8;
      uint8_t byte = index < available ? bytes[index] : 0xFF;
      int bit = (byte >> (7 - static_cast<int>(clock % 8))) & 1;
      // A single-line output is MISO, which is IO1.
      return static_cast<uint8_t>(0x0D | (bit << 1));
    }
  }
}

}  // namespace

void ConvertChipOutput(int chipLines, int hostLines, const uint8_t* chipBytes,
                       std::size_t chipAvailable, uint8_t* hostBytes, std::size_t n) {
  const int bitsPerClock = hostLines == 4 ? 4 : (hostLines == 2 ? 2 : 1);
  std::size_t clock = 0;
  for (std::size_t i = 0; i < n; ++i) {
    uint8_t value = 0;
    for (int got = 0; got < 8; got += bitsPerClock, ++clock) {
      uint8_t lines = ChipLinesAt(chipLines, chipBytes, chipAvailable, clock);
      uint8_t sampled;
      if (bitsPerClock == 4) {
        sampled = lines & 0x0F;
      } else if (bitsPerClock == 2) {
        sampled = lines & 0x03;
      } else {
        sampled = (lines >> 1) & 0x01;
      }
      value = static_cast<uint8_t>((value << bitsPerClock) | sampled);
    }
    hostBytes[i] = value;
  }
}

bool Chip::ReadRange(uint32_t address, uint32_t length, std::vector<uint8_t>* out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (static_cast<uint64_t>(address) + length > m_memory.size()) return false;
  out->assign(m_memory.begin() + address, m_memory.begin() + address + length);
  return true;
}

bool Chip::WriteRange(uint32_t address, const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (static_cast<uint64_t>(address) + data.size() > m_memory.size()) return false;
  std::copy(data.begin(), data.end(), m_memory.begin() + address);
  m_dirty = true;
  return true;
}

}  // namespace sim
