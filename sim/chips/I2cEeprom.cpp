// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "sim/chips/ChipModels.h"

namespace sim {

I2cEeprom::I2cEeprom(const ChipFacts& facts, uint8_t fill) : I2cChip(facts, fill) {
  if (m_facts.pageSize == 0 || m_facts.pageSize > m_facts.size) m_facts.pageSize = m_facts.size;
  m_page.assign(m_facts.pageSize, 0xFF);
  m_pageTouched.assign(m_facts.pageSize, false);
}

void I2cEeprom::PowerUp(Micros) {
  m_phase = Phase::Idle;
  m_pointer = 0;
  m_busyUntil = 0;
  m_pageLoaded = false;
}

void I2cEeprom::PowerDown() {
  // A write cycle cut short by the supply leaves the page unprogrammed.
  m_phase = Phase::Idle;
  m_pageLoaded = false;
  m_busyUntil = 0;
}

bool I2cEeprom::Busy(Micros now) const { return m_stuckBusy || now < m_busyUntil; }

uint32_t I2cEeprom::BlockOf(uint8_t address7) const {
  if (m_facts.blockBitFirst == 0) return 0;
  return (address7 >> (m_facts.blockBitFirst - 1)) & ((1u << m_facts.blockBitCount) - 1);
}

bool I2cEeprom::Matches(uint8_t address7) const {
  uint8_t mine = static_cast<uint8_t>(m_facts.deviceByte >> 1);
  uint8_t blockMask = 0;
  if (m_facts.blockBitFirst != 0) {
    blockMask = static_cast<uint8_t>(((1u << m_facts.blockBitCount) - 1)
                                     << (m_facts.blockBitFirst - 1));
  }
  return (address7 & ~blockMask & 0x7F) == (mine & ~blockMask & 0x7F);
}

bool I2cEeprom::Address(uint8_t address7, bool read, Micros now) {
  if (!Matches(address7) || Busy(now)) {
    m_phase = Phase::Idle;
    return false;
  }
  uint32_t block = BlockOf(address7);
  if (read) {
    // A read with block bits starts in that block at the counter's offset.
    if (m_facts.blockBitFirst != 0) {
      uint32_t inBlock = m_pointer & ((1u << m_facts.blockAddressShift) - 1);
      m_pointer = ((block << m_facts.blockAddressShift) | inBlock) & (m_facts.size - 1);
    }
    if (m_nackFrom >= 0 && m_pointer >= m_nackFrom) {
      m_phase = Phase::Idle;
      return false;
    }
    m_phase = Phase::Reading;
    return true;
  }
  m_block = block;
  m_word = 0;
  m_wordBytes = 0;
  m_phase = m_facts.addressBytes > 0 ? Phase::WordAddress : Phase::Data;
  return true;
}

std::size_t I2cEeprom::Write(const uint8_t* data, std::size_t n, Micros) {
  std::size_t i = 0;
  while (i < n) {
    if (m_phase == Phase::WordAddress) {
      m_word = (m_word << 8) | data[i];
      ++m_wordBytes;
      if (m_wordBytes == m_facts.addressBytes) {
        uint32_t word = m_word;
        if (m_facts.blockBitFirst != 0) {
          word &= (1u << m_facts.blockAddressShift) - 1;
          word |= m_block << m_facts.blockAddressShift;
        }
        m_pointer = word & (m_facts.size - 1);
        if (m_nackFrom >= 0 && m_pointer >= m_nackFrom) {
          m_phase = Phase::Idle;
          return i;
        }
        m_phase = Phase::Data;
      }
      ++i;
      continue;
    }
    if (m_phase != Phase::Data) return i;
    // Data bytes: latched into the page buffer; the counter wraps inside the page.
    uint32_t page = m_facts.pageSize;
    uint32_t base = m_pointer - (m_pointer % page);
    if (!m_pageLoaded || base != m_pageBase) {
      m_pageBase = base;
      std::fill(m_pageTouched.begin(), m_pageTouched.end(), false);
      m_pageLoaded = true;
    }
    if (m_nackFrom >= 0 && m_pointer >= m_nackFrom) {
      m_phase = Phase::Idle;
      return i;
    }
    uint32_t offset = m_pointer - base;
    m_page[offset] = data[i];
    m_pageTouched[offset] = true;
    m_pointer = base + (offset + 1) % page;
    ++i;
  }
  return i;
}

void I2cEeprom::Read(uint8_t* out, std::size_t n) {
  if (m_phase != Phase::Reading) {
    std::memset(out, 0xFF, n);
    return;
  }
  const uint32_t size = m_facts.size;
  uint32_t wrapBase = 0;
  uint32_t wrapSize = size;
  if (m_facts.wrapInsideBlock && m_facts.blockBitFirst != 0) {
    wrapSize = std::min<uint32_t>(size, 1u << m_facts.blockAddressShift);
    wrapBase = m_pointer - (m_pointer % wrapSize);
  }
  while (n > 0) {
    uint32_t offset = m_pointer - wrapBase;
    std::size_t run = std::min<std::size_t>(n, wrapSize - offset);
    std::memcpy(out, m_memory.data() + m_pointer, run);
    out += run;
    n -= run;
    m_pointer = wrapBase + static_cast<uint32_t>((offset + run) % wrapSize);
  }
}

void I2cEeprom::Stop(Micros now) {
  if (m_pageLoaded) {
    bool any = false;
    for (uint32_t i = 0; i < m_facts.pageSize; ++i) {
      if (!m_pageTouched[i]) continue;
      m_memory[m_pageBase + i] = m_page[i];
      any = true;
    }
    if (any) {
      MarkDirty();
      if (!m_facts.ferroelectric) m_busyUntil = now + m_facts.writeCycle;
    }
    m_pageLoaded = false;
  }
  m_phase = Phase::Idle;
}

}  // namespace sim
