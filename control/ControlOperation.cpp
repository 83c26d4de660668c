// SPDX-License-Identifier: MIT
#include "control/ControlOperation.h"

#include "control/TarvikControl.h"

namespace chipwright {

int RunControlOperation(CTarvikControl& control, int operation) {
  switch (operation) {
    case kOpWriteSpi: return control.WriteSpi();
    case kOpFillSpi: return control.FillSpi();
    case kOpChipEraseSpi: return control.ChipEraseSpi();
    case kOpSectorEraseSpi: return control.SectorEraseSpi();
    case kOpReadSpi: return control.ReadSpi();
    case kOpVerifySpi: return control.VerifySpi();
    case kOpWriteI2c: return control.WriteI2c();
    case kOpFillI2c: return control.FillI2c();
    case kOpReadI2c: return control.ReadI2c();
    case kOpVerifyI2c: return control.VerifyI2c();
    case kOpReadIdSpi: return control.ReadIdSpi();
    case kOpReadStatusSpi: return control.ReadStatusSpi();
    case kOpWriteStatusSpi: return control.WriteStatusSpi();
    case kOpReadSfdpSpi: return control.ReadSfdpSpi();
    case kOpReadBlockLocksSpi: return control.ReadBlockLocksSpi();
    case kOpUnlockBlocksSpi: return control.UnlockBlocksSpi();
    default: return 0;
  }
}

}  // namespace chipwright
