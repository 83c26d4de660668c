// SPDX-License-Identifier: MIT
#include "control/TarvikControl.h"

#include <algorithm>

namespace chipwright {

CTarvikControl::CTarvikControl() = default;

CTarvikControl::~CTarvikControl() = default;

int CTarvikControl::BeginOperation(int isI2c) {
  m_progress = 0;
  m_progressMin = 0;
  const MemoryDevice* part = isI2c ? m_i2cDevice : m_spiDevice;
  m_progressMax = part ? part->memorySize - 1 : 0;
  m_progressStep = part ? part->pageSize : 0;
  m_busy = 1;
  m_mismatchAddress = -1;
  m_differences = {};
  return 1;
}

void CTarvikControl::Stop() { m_legacyStopped = true; }

int CTarvikControl::GetSerial(int /*bufferSize*/, char* /*buffer*/) { return -1; }

void CTarvikControl::NoteStatusWritten() {
  if (!m_spiDevice || !m_spiDevice->protectedAtPowerUp) return;
  m_writtenStatus = m_statusRegister;
  m_writtenStatusPart = m_spiDevice->name;
}

const uint8_t* CTarvikControl::StatusToRestore() const {
  const bool same = m_spiDevice && m_spiDevice->protectedAtPowerUp && m_writtenStatusPart == m_spiDevice->name;
  return same && m_writtenStatus ? &*m_writtenStatus : nullptr;
}

bool CTarvikControl::UnlocksBlocks() const {
  return m_spiDevice && m_spiDevice->blocksLockedAtPowerUp && m_unlockedPart == m_spiDevice->name;
}

void CTarvikControl::NoteBlocksUnlocked() {
  const bool clear = std::all_of(m_blockLocks, m_blockLocks + m_blockLockBytes,
                                 [](uint8_t b) { return b == 0; });
  if (!clear) m_unlockedPart.clear();
}

uint32_t CTarvikControl::ImageExtent(const MemoryDevice& device) const {
  const int64_t length = std::max<int32_t>(m_length, 0);
  const int64_t rest = std::max<int64_t>(int64_t{device.memorySize} - m_rangeStart, 0);
  return static_cast<uint32_t>(std::min(rest, length));
}

int CTarvikControl::VerifyOutcome(const DifferenceCounter& differences) {
  const DifferenceSummary& summary = differences.Summary();
  if (summary.Empty()) return 1;
  m_mismatchAddress = static_cast<int32_t>(summary.ranges.front().start);
  m_mismatchData = differences.FirstDifferingByte();
  m_differences = summary;
  m_result = RC_SUCCESS;
  return 0;
}

bool CTarvikControl::SectorEraseInputsValid() {
  if (!m_sectorList || m_sectorList->empty()) {
    m_result = RC_SECTOR_RANGE_INVALID;
    return false;
  }
  if (!m_eraseSet || m_eraseSet->selectedOpcode <= 0 || m_eraseSet->selectedOpcode > 0xFF) {
    m_result = RC_UNDEFINED;
    return false;
  }
  return true;
}

int32_t CTarvikControl::ChipEraseOpcode() const {
  if (!m_spiDevice) return -1;
  if (m_spiDevice->eraseSetIndex > 0) return m_eraseSet ? m_eraseSet->cerOpcode : -1;
  return m_spiInstructions ? m_spiInstructions->chipErase : -1;
}

int CTarvikControl::LegacyFrame(bool spi, int (CTarvikControl::*routine)()) {
  m_result = RC_SUCCESS;
  int done = 0;
  const bool wired = m_settings && (spi ? m_spiDevice && m_spiInstructions : m_i2cDevice != nullptr);
  if (!m_data || !wired) {
    m_result = RC_UNDEFINED;
  } else if (m_legacyStopped) {
    m_result = RC_CANCELLED;
  } else {
    done = (this->*routine)();
  }
  m_busy = 0;
  return done;
}

int CTarvikControl::WriteSpi() { return LegacyFrame(true, &CTarvikControl::LegacySpiWrite); }
int CTarvikControl::FillSpi() { return LegacyFrame(true, &CTarvikControl::LegacySpiFill); }
int CTarvikControl::ChipEraseSpi() { return LegacyFrame(true, &CTarvikControl::LegacySpiChipErase); }
int CTarvikControl::SectorEraseSpi() { return LegacyFrame(true, &CTarvikControl::LegacySpiSectorErase); }
int CTarvikControl::ReadSpi() { return LegacyFrame(true, &CTarvikControl::LegacySpiRead); }
int CTarvikControl::VerifySpi() { return LegacyFrame(true, &CTarvikControl::LegacySpiVerify); }
int CTarvikControl::WriteI2c() { return LegacyFrame(false, &CTarvikControl::LegacyI2cWrite); }
int CTarvikControl::FillI2c() { return LegacyFrame(false, &CTarvikControl::LegacyI2cFill); }
int CTarvikControl::ReadI2c() { return LegacyFrame(false, &CTarvikControl::LegacyI2cRead); }
int CTarvikControl::VerifyI2c() { return LegacyFrame(false, &CTarvikControl::LegacyI2cVerify); }
int CTarvikControl::ReadIdSpi() { return LegacyFrame(true, &CTarvikControl::LegacySpiReadId); }
int CTarvikControl::ReadSfdpSpi() { return LegacyFrame(true, &CTarvikControl::LegacySpiReadSfdp); }
int CTarvikControl::ReadStatusSpi() { return LegacyFrame(true, &CTarvikControl::LegacySpiReadStatus); }
int CTarvikControl::WriteStatusSpi() { return LegacyFrame(true, &CTarvikControl::LegacySpiWriteStatus); }
int CTarvikControl::ReadBlockLocksSpi() {
  return LegacyFrame(true, &CTarvikControl::LegacySpiReadBlockLocks);
}
int CTarvikControl::UnlockBlocksSpi() {
  if (m_spiDevice) m_unlockedPart = m_spiDevice->name;
  const int done = ReadBlockLocksSpi();
  if (done) NoteBlocksUnlocked();
  else m_unlockedPart.clear();
  return done;
}

}  // namespace chipwright
