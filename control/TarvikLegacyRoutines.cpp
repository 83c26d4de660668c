// The routines of the legacy adapter KOR-TARVIK. The program has no binding of the legacy
// adapter library yet, so every routine reports that the library cannot be loaded; none of
// them touches the image or claims success.
#include "control/TarvikControl.h"

namespace chipwright {

int CTarvikControl::LegacyUnavailable() {
  m_result = RC_LIBRARY_LOAD;
  return 0;
}

int CTarvikControl::LegacySpiWrite() { return LegacyUnavailable(); }
int CTarvikControl::LegacySpiFill() { return LegacyUnavailable(); }
int CTarvikControl::LegacySpiChipErase() { return LegacyUnavailable(); }
int CTarvikControl::LegacySpiSectorErase() { return LegacyUnavailable(); }
int CTarvikControl::LegacySpiRead() { return LegacyUnavailable(); }
int CTarvikControl::LegacySpiVerify() { return LegacyUnavailable(); }
int CTarvikControl::LegacyI2cWrite() { return LegacyUnavailable(); }
int CTarvikControl::LegacyI2cFill() { return LegacyUnavailable(); }
int CTarvikControl::LegacyI2cRead() { return LegacyUnavailable(); }
int CTarvikControl::LegacyI2cVerify() { return LegacyUnavailable(); }

}  // namespace chipwright
