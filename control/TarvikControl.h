// SPDX-License-Identifier: MIT
// CTarvikControl: the device control object through which the main window reads, writes,
// verifies and erases the selected memory part. This class drives the legacy adapter
// KOR-TARVIK; CTarvik2Control (control/Tarvik2Control.h) drives the KOR-TARVIK2.
//
// The main window points the record members at its own records and keeps them unchanged
// while an operation runs; the control owns none of them. Calling order: set m_data and
// m_length, BeginOperation on the GUI thread, then one of the ten operations on a worker
// thread (see RunControlOperation), polling m_progress meanwhile; m_result and the verify
// members are read after the worker has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/AddressRules.h"
#include "model/DeviceDatabase.h"
#include "model/ImageChecks.h"
#include "model/Records.h"
#include "model/ResultCode.h"

namespace chipwright {

class UserInterface;

// The SFDP read command: 5Ah, the address in three bytes (most significant first), and one
// dummy byte for the eight dummy clocks.
inline constexpr uint32_t kSfdpCommandBytes = 5;
inline void SfdpCommand(uint32_t address, uint8_t* command) {
  command[0] = 0x5A;
  command[1] = static_cast<uint8_t>(address >> 16);
  command[2] = static_cast<uint8_t>(address >> 8);
  command[3] = static_cast<uint8_t>(address);
  command[4] = 0xFF;
}

class CTarvikControl {
 public:
  CTarvikControl();
  virtual ~CTarvikControl();
  CTarvikControl(const CTarvikControl&) = delete;
  CTarvikControl& operator=(const CTarvikControl&) = delete;

  // Resets the progress fields from the SPI part (isI2c 0) or the I2C part; returns 1.
  virtual int BeginOperation(int isI2c);
  // The operations return 1 when done, 0 on a failure or a verify difference; the outcome
  // is m_result (and m_mismatchAddress / m_mismatchData for a verify).
  virtual int WriteSpi();
  virtual int FillSpi();
  virtual int ChipEraseSpi();
  virtual int SectorEraseSpi();
  virtual int ReadSpi();
  virtual int VerifySpi();
  virtual int WriteI2c();
  virtual int FillI2c();
  virtual int ReadI2c();
  virtual int VerifyI2c();
  // The JEDEC identification (9Fh) of the SPI part into m_jedecId.
  virtual int ReadIdSpi();
  // m_sfdpLength bytes (at most kSfdpPieceBytes) of the SPI part's discoverable parameters
  // from m_sfdpAddress into m_sfdp: 5Ah, three address bytes, eight dummy clocks, the data.
  virtual int ReadSfdpSpi();
  // Status register 1 of the SPI part into m_statusRegister, and m_statusRegister into it
  // (WREN, WRSR, the wait for the write, WRDI).
  virtual int ReadStatusSpi();
  virtual int WriteStatusSpi();
  // The block protection register (72h) of a part whose blocks are locked at power-up
  // (MemoryDevice::blocksLockedAtPowerUp) into m_blockLocks. UnlockBlocksSpi unlocks them
  // (WREN, ULBPR 98h) and reads the register back; while it reads all clear, every later
  // write, erase and register read of that part unlocks it again first, since each power-up
  // locks it anew.
  virtual int ReadBlockLocksSpi();
  virtual int UnlockBlocksSpi();
  // The adapter's serial number into buffer; 0 when filled. The legacy adapter has none: -1.
  virtual int GetSerial(int bufferSize, char* buffer);
  // Called from another thread while an operation runs (the user breaks it off): the
  // operation ends soon as a failure, and an adapter that runs programs by itself is stopped
  // as after any failure. Operations started afterwards fail at once.
  virtual void Stop();

  std::atomic<int32_t> m_busy{0};
  const MemoryDevice* m_spiDevice = nullptr;
  const SpiInstructionSet* m_spiInstructions = nullptr;
  const SpiEraseSet* m_eraseSet = nullptr;
  // Start addresses of the erase units of a sector erase, in order.
  const std::vector<uint32_t>* m_sectorList = nullptr;
  const SpiDualQuadSet* m_dualQuadSet = nullptr;
  const SpiQuadModeSet* m_quadEnableSet = nullptr;
  const MemoryDevice* m_i2cDevice = nullptr;
  const AdapterSettings* m_settings = nullptr;
  int32_t m_unitId = 0;
  ResultCode m_result = RC_SUCCESS;
  int32_t m_progressMax = 0;
  int32_t m_progressMin = 0;
  int32_t m_progressStep = 0;
  // Written by the worker (and the progress thread), read by the GUI thread at any time.
  std::atomic<int32_t> m_progress{0};
  // The legacy adapter's handle while an operation has it open, else 0.
  intptr_t m_handle = 0;
  uint8_t* m_data = nullptr;  // the image; never owned
  int32_t m_length = 0;
  // The part's address of m_data[0] for a read, write or verify of only part of the chip
  // (0: from the start).
  uint32_t m_rangeStart = 0;
  // Set by an owner that drops the image when a read fails (the command line): the
  // KOR-TARVIK2 control then reads straight into it. Otherwise it reads into a buffer of
  // the chip's size and copies that over the image once the whole read has succeeded, so
  // that a failed read leaves the image as it was.
  bool m_readIntoImage = false;
  int32_t m_mismatchAddress = -1;  // absolute
  uint8_t m_mismatchData = 0;
  // Verify: every difference, beside the first.
  DifferenceSummary m_differences;
  // ReadIdSpi: manufacturer, memory type and capacity bytes as the part sent them.
  uint8_t m_jedecId[3] = {0, 0, 0};
  static constexpr uint32_t kSfdpPieceBytes = 256;
  uint32_t m_sfdpAddress = 0;
  uint32_t m_sfdpLength = 0;
  uint8_t m_sfdp[kSfdpPieceBytes] = {};
  uint8_t m_statusRegister = 0;
  // Where the legacy routines show their messages (from the worker thread); none: not shown.
  UserInterface* m_ui = nullptr;
  // Set by Stop: the legacy routines end at their next transfer, wait or retry.
  std::atomic<bool> m_legacyStopped{false};
  // What the host last wrote to status register 1 of a part that forgets it at power-up,
  // and the part's name.
  std::optional<uint8_t> m_writtenStatus;
  std::string m_writtenStatusPart;
  // The block protection register as last read, m_blockLockBytes long, and the part the host
  // has unlocked.
  uint8_t m_blockLocks[kMaxBlockProtectionBytes] = {};
  uint32_t m_blockLockBytes = 0;
  std::string m_unlockedPart;

 protected:
  // Bytes an operation covers: the part's size from m_rangeStart on, bounded by the image.
  uint32_t ImageExtent(const MemoryDevice& device) const;
  // The outcome of a verify whose read went through and counted these differences: 1 when
  // there are none, else 0 with the first difference and the summary recorded.
  int VerifyOutcome(const DifferenceCounter& differences);
  // The chip-erase opcode of the SPI part: its erase set's CER, or the instruction set's for
  // a part without erase set; -1 when it has none.
  int32_t ChipEraseOpcode() const;
  // A part that sets its block protection bits at every power-up (MemoryDevice::
  // protectedAtPowerUp) forgets a status write once the adapter switches its supply off:
  // after a successful status write NoteStatusWritten keeps the value, and the write, erase
  // and status-read routines of that part write it again first (StatusToRestore, null when
  // there is nothing to restore).
  void NoteStatusWritten();
  const uint8_t* StatusToRestore() const;
  // Whether the set-up of a write, erase or register read unlocks the part's blocks.
  bool UnlocksBlocks() const;
  // After the register was read back through an unlock: kept unlocked only when it is clear.
  void NoteBlocksUnlocked();
  // The units and the opcode a sector erase needs; false with m_result set when one is
  // missing.
  bool SectorEraseInputsValid();

 private:
  // The routines of the legacy adapter, behind the frame of the operations; spi says which
  // of the part records the routine needs.
  int LegacyFrame(bool spi, int (CTarvikControl::*routine)());
  int LegacySpiWrite();
  int LegacySpiFill();
  int LegacySpiChipErase();
  int LegacySpiSectorErase();
  int LegacySpiRead();
  int LegacySpiVerify();
  int LegacyI2cWrite();
  int LegacyI2cFill();
  int LegacyI2cRead();
  int LegacyI2cVerify();
  int LegacySpiReadId();
  int LegacySpiReadSfdp();
  int LegacySpiReadStatus();
  int LegacySpiWriteStatus();
  int LegacySpiReadBlockLocks();

  // Steps of the routines (TarvikLegacyRoutines.cpp).
  int LegacyOpen(bool i2c);
  void LegacyClose();
  int32_t LegacyStoreFailure(int32_t code);
  // True, with RC_CANCELLED stored, once Stop was called.
  bool LegacyStopped();
  void LegacyShowNoAnswer(const char* text, ResultCode code);
  int32_t LegacySpiTransfer(const uint8_t* send, uint8_t* receive, uint32_t length);
  // A one-byte command; its failure is stored and returned.
  int32_t LegacySpiCommand(uint8_t opcode);
  // The remaining tries when the part is ready, 0 when it stayed busy (or a stop came, unless
  // evenWhenStopped).
  int LegacyBusyPoll(int tries, bool evenWhenStopped = false);
  // The wait after a program or erase: on a part with the flag status register its ready
  // bit, else WIP as LegacyBusyPoll.
  int LegacyChangePoll(int tries, bool evenWhenStopped = false);
  int LegacyPollUntil(uint8_t opcode, uint8_t mask, uint8_t ready, int tries, bool evenWhenStopped);
  void LegacyClearFlagStatus();
  bool LegacyFlagStatusFailed();
  uint32_t LegacyChunk(bool i2c) const;
  // The I2C bytes that select the image's byte at offset (from the range's start).
  I2cAddressBytes LegacyI2cAddressAt(uint32_t offset) const;
  // Runs step over the I2C part's range in chunks of at most chunk bytes that do not cross a
  // page, in order, with the address bytes of each, and follows it with the progress. 1 when
  // every step returned true; 0 when one returned false (it stored the failure) or the user
  // stopped.
  int LegacyEachI2cChunk(
      uint32_t chunk,
      const std::function<bool(uint32_t offset, uint32_t length, const I2cAddressBytes& address)>& step);
  // Opens for SPI and waits for the part to be ready; else the message and a closed adapter.
  int LegacyOpenSpiReady(const char* noAnswer);
  // Opens for an SPI erase and waits for the part; *ready tells whether it answered (the erase
  // then reports that it did not). 0 and a closed adapter when the open or the restore of the
  // status register failed.
  int LegacyOpenForErase(bool* ready);
  // Enable (EWSR or WREN), WRSR with value, the wait for it, WRDI: 1, or 0 with the failure
  // stored and the message shown.
  int LegacyWriteStatusRegister(uint8_t value);
  // The status to restore (StatusToRestore) written on an open adapter: 1 when done or none.
  int LegacyRestoreStatus();
  // A chunk read back for the image's bytes from offset on: copied into the image, or for a
  // verify (differences given) compared with it.
  void LegacyTakeChunk(DifferenceCounter* differences, uint32_t offset, const uint8_t* data,
                       uint32_t length);
  // Runs the addressed commands of a routine; parts of address types 6 and 7 are in their
  // 4-byte mode meanwhile and are switched back however the commands end.
  int LegacyAddressed(const std::function<int()>& commands);
  bool LegacyEnterFourByteMode();
  // False when the part may still be in its 4-byte mode; an earlier failure's code is kept.
  bool LegacyLeaveFourByteMode();
  // One opcode, then count (at most kMaxBlockProtectionBytes) bytes clocked in after it.
  int LegacySpiReadRegister(uint8_t opcode, uint8_t* out, uint32_t count, bool restoreStatus = false);
  int LegacySpiReadOrVerify(bool verify);
  int LegacySpiProgram(const uint8_t* source);
  // The write of a part programmed by AAI words; a byte by 02h; the wait after either: 1
  // when the part is ready, else 0 with the failure stored.
  int LegacyAaiProgram(const uint8_t* source);
  int LegacyByteProgram(uint32_t address, uint8_t value);
  int LegacyWordDone();
  int32_t LegacyI2cAddressed(const std::function<int32_t()>& transfer, const char* noAnswer);
  int LegacyI2cReadOrVerify(bool verify);
  int LegacyI2cProgram(bool fill);
};

}  // namespace chipwright
