// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "sim/chips/ChipModels.h"

namespace sim {

namespace {
constexpr uint8_t kWip = 0x01;
constexpr uint8_t kWel = 0x02;
constexpr uint8_t kBpMask = 0x0C;
constexpr int kBpShift = 2;
constexpr uint8_t kWpen = 0x80;
constexpr uint8_t kA8Bit = 0x08;
}  // namespace

SpiEeprom::SpiEeprom(const ChipFacts& facts, uint8_t fill) : SpiChip(facts, fill) {
  if (m_facts.pageSize == 0 || m_facts.pageSize > m_facts.size) m_facts.pageSize = m_facts.size;
  m_page.assign(m_facts.pageSize, 0xFF);
  m_pageTouched.assign(m_facts.pageSize, false);
}

void SpiEeprom::PowerUp(Micros) {
  m_wel = false;
  m_busyUntil = 0;
  m_phase = Phase::Opcode;
}

void SpiEeprom::PowerDown() {
  m_wel = false;
  m_busyUntil = 0;
  m_phase = Phase::Opcode;
}

bool SpiEeprom::Busy(Micros now) const { return m_stuckBusy || now < m_busyUntil; }

uint8_t SpiEeprom::Status(Micros now) const {
  uint8_t s = m_status;
  if (Busy(now)) s |= kWip | kWel;  // the latch reads set until the cycle is over
  else if (m_wel) s |= kWel;
  return s;
}

std::vector<uint8_t> SpiEeprom::StatusRegisters(Micros now) const { return {Status(now)}; }

bool SpiEeprom::Protected(uint32_t address) const {
  const uint32_t size = m_facts.size;
  switch ((m_status & kBpMask) >> kBpShift) {
    case 1: return address >= size - size / 4;
    case 2: return address >= size / 2;
    case 3: return true;
    default: return false;
  }
}

void SpiEeprom::Select(Micros) {
  m_phase = Phase::Opcode;
  m_addressBytes = 0;
  m_address = 0;
  m_written = false;
  m_statusReceived = false;
}

// One function, long as it is: the phases of a command hand the same byte index on to each
// other inside one chip-select window, in the order the datasheet's timing diagrams show.
void SpiEeprom::Transfer(int lines, const uint8_t* mosi, uint8_t* miso, std::size_t n,
                         Micros now) {
  if (lines != 1) {
    // These parts have a single data input: a wider transfer is not a command they know.
    if (miso) std::memset(miso, 0xFF, n);
    m_phase = Phase::Ignore;
    return;
  }
  std::size_t i = 0;
  while (i < n) {
    const uint8_t in = mosi ? mosi[i] : 0xFF;
    switch (m_phase) {
      case Phase::Opcode: {
        if (miso) miso[i] = 0xFF;
        ++i;
        m_opcode = in;
        const bool busy = Busy(now);
        uint8_t base = in;
        m_high = false;
        if (m_facts.a8InOpcode && (in & ~kA8Bit) == m_facts.readOp) {
          base = m_facts.readOp;
          m_high = (in & kA8Bit) != 0;
        } else if (m_facts.a8InOpcode && (in & ~kA8Bit) == m_facts.writeOp) {
          base = m_facts.writeOp;
          m_high = (in & kA8Bit) != 0;
        }
        if (base == m_facts.rdsrOp) {
          m_phase = Phase::StatusOut;
        } else if (busy) {
          m_phase = Phase::Ignore;
        } else if (base == m_facts.wrenOp) {
          m_wel = true;
          m_phase = Phase::Ignore;
        } else if (base == m_facts.wrdiOp) {
          m_wel = false;
          m_phase = Phase::Ignore;
        } else if (base == m_facts.wrsrOp) {
          m_phase = Phase::StatusIn;
        } else if (base == m_facts.readOp || base == m_facts.writeOp) {
          m_phase = Phase::Address;
          m_addressBytes = 0;
          m_address = 0;
        } else {
          m_phase = Phase::Ignore;
        }
        break;
      }
      case Phase::Address: {
        if (miso) miso[i] = 0xFF;
        ++i;
        m_address = (m_address << 8) | in;
        if (++m_addressBytes == m_facts.addressBytes) {
          if (m_high) m_address |= 0x100;
          m_address &= m_facts.size - 1;
          uint8_t base = m_facts.a8InOpcode ? static_cast<uint8_t>(m_opcode & ~kA8Bit) : m_opcode;
          if (base == m_facts.readOp) {
            m_phase = Phase::ReadData;
          } else {
            m_phase = Phase::WriteData;
            m_pageBase = m_address - m_address % m_facts.pageSize;
            std::fill(m_pageTouched.begin(), m_pageTouched.end(), false);
          }
        }
        break;
      }
      case Phase::ReadData: {
        std::size_t remaining = n - i;
        while (remaining > 0) {
          std::size_t run = std::min<std::size_t>(remaining, m_facts.size - m_address);
          if (miso) std::memcpy(miso + i, m_memory.data() + m_address, run);
          i += run;
          remaining -= run;
          m_address = (m_address + static_cast<uint32_t>(run)) % m_facts.size;
        }
        break;
      }
      case Phase::WriteData: {
        if (miso) miso[i] = 0xFF;
        ++i;
        uint32_t offset = m_address - m_pageBase;
        m_page[offset] = in;
        m_pageTouched[offset] = true;
        m_address = m_pageBase + (offset + 1) % m_facts.pageSize;
        m_written = true;
        break;
      }
      case Phase::StatusOut:
        if (miso) miso[i] = Status(now);
        ++i;
        break;
      case Phase::StatusIn:
        if (miso) miso[i] = 0xFF;
        ++i;
        if (!m_statusReceived) {
          m_newStatus = in;
          m_statusReceived = true;
        }
        break;
      case Phase::Ignore:
        if (miso) std::memset(miso + i, 0xFF, n - i);
        i = n;
        break;
    }
  }
}

void SpiEeprom::Deselect(Micros now) {
  if (m_phase == Phase::WriteData && m_written && m_wel) {
    bool any = false;
    for (uint32_t i = 0; i < m_facts.pageSize; ++i) {
      if (!m_pageTouched[i]) continue;
      if (Protected(m_pageBase + i)) continue;
      m_memory[m_pageBase + i] = m_page[i];
      any = true;
    }
    if (any) MarkDirty();
    m_wel = false;
    m_busyUntil = now + m_facts.writeCycle;
  } else if (m_phase == Phase::StatusIn && m_statusReceived && m_wel) {
    m_status = static_cast<uint8_t>(m_newStatus & (kBpMask | kWpen));
    m_wel = false;
    m_busyUntil = now + m_facts.writeCycle;
  }
  m_phase = Phase::Opcode;
}

}  // namespace sim
