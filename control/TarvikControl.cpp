#include "control/TarvikControl.h"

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
  return 1;
}

int CTarvikControl::GetSerial(int /*bufferSize*/, char* /*buffer*/) { return -1; }

int CTarvikControl::LegacyFrame(int (CTarvikControl::*routine)()) {
  m_result = RC_SUCCESS;
  int done = 0;
  if (!m_data) {
    m_result = RC_UNDEFINED;
  } else {
    done = (this->*routine)();
  }
  m_busy = 0;
  return done;
}

int CTarvikControl::WriteSpi() { return LegacyFrame(&CTarvikControl::LegacySpiWrite); }
int CTarvikControl::FillSpi() { return LegacyFrame(&CTarvikControl::LegacySpiFill); }
int CTarvikControl::ChipEraseSpi() { return LegacyFrame(&CTarvikControl::LegacySpiChipErase); }
int CTarvikControl::SectorEraseSpi() { return LegacyFrame(&CTarvikControl::LegacySpiSectorErase); }
int CTarvikControl::ReadSpi() { return LegacyFrame(&CTarvikControl::LegacySpiRead); }
int CTarvikControl::VerifySpi() { return LegacyFrame(&CTarvikControl::LegacySpiVerify); }
int CTarvikControl::WriteI2c() { return LegacyFrame(&CTarvikControl::LegacyI2cWrite); }
int CTarvikControl::FillI2c() { return LegacyFrame(&CTarvikControl::LegacyI2cFill); }
int CTarvikControl::ReadI2c() { return LegacyFrame(&CTarvikControl::LegacyI2cRead); }
int CTarvikControl::VerifyI2c() { return LegacyFrame(&CTarvikControl::LegacyI2cVerify); }

}  // namespace chipwright
