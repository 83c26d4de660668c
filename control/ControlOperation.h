// SPDX-License-Identifier: MIT
// The operation codes the main window hands to its worker thread, and the dispatch the
// worker runs: code c calls the control's operation of slot c + 2.
#pragma once

namespace chipwright {

class CTarvikControl;

enum ControlOperation : int {
  kOpWriteSpi = 0,
  kOpFillSpi = 1,
  kOpChipEraseSpi = 2,
  kOpSectorEraseSpi = 3,
  kOpReadSpi = 4,
  kOpVerifySpi = 5,
  kOpWriteI2c = 6,
  kOpFillI2c = 7,
  kOpReadI2c = 8,
  kOpVerifyI2c = 9,
  kOpReadIdSpi = 10,
  kOpReadStatusSpi = 11,
  kOpWriteStatusSpi = 12,
  kOpReadSfdpSpi = 13,
  kOpReadBlockLocksSpi = 14,
  kOpUnlockBlocksSpi = 15,
};

// Runs the operation of the code on the control and returns its return value; any other
// code returns 0 without a call.
int RunControlOperation(CTarvikControl& control, int operation);

}  // namespace chipwright
