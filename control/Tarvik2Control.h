// SPDX-License-Identifier: MIT
// CTarvik2Control: the device control object of the KOR-TARVIK2 adapter. Each operation
// runs one command program for the whole part (control/Tarvik2Programs.h) on the unit
// through libKORTARVIK2.so (control/Tarvik2Executor.h), made as it is uploaded, while a
// progress thread follows the adapter's current command, and turns the responses into the
// image and m_result as they arrive.
// After any failure the adapter's program is reset, so that the next operation starts clean,
// and a part that the failed program had put into its 4-byte mode is switched back.
#pragma once

#include <cstdint>
#include <functional>

#include "control/Tarvik2Executor.h"
#include "control/Tarvik2Programs.h"
#include "control/TarvikControl.h"

namespace chipwright {

class CTarvik2Packet;
class Tarvik2Binding;

class CTarvik2Control : public CTarvikControl {
 public:
  CTarvik2Control();
  // For programs and tests that bind the adapter library under another name.
  explicit CTarvik2Control(Tarvik2Binding& library);
  ~CTarvik2Control() override;

  int WriteSpi() override;
  int FillSpi() override;
  int ChipEraseSpi() override;
  int SectorEraseSpi() override;
  int ReadSpi() override;
  int VerifySpi() override;
  int WriteI2c() override;
  int FillI2c() override;
  int ReadI2c() override;
  int VerifyI2c() override;
  int ReadIdSpi() override;
  int ReadSfdpSpi() override;
  int ReadStatusSpi() override;
  int WriteStatusSpi() override;
  int ReadBlockLocksSpi() override;
  // Takes the unit's lock, reads the serial number, releases the lock; the lock's failure
  // or the read's result (0 = filled).
  int GetSerial(int bufferSize, char* buffer) override;
  // Resets the adapter's program and ends the worker's waits for it.
  void Stop() override;

  // The packet of the running operation, else null.
  CTarvik2Packet* m_packet = nullptr;
  StopEvent m_stopEvent;
  // Set by Stop; the executor ends the run when it sees it.
  std::atomic<bool> m_stopRequested{false};
  uint32_t m_firstCommand = 0;
  uint32_t m_lastCommand = 0;
  int32_t m_isI2c = 0;

 private:
  enum class Needs { kI2c, kSpi };
  // Checks, runs the sequence, and resets the adapter's program after a failure.
  int OperationFrame(Needs needs, const std::function<int()>& sequence);
  SpiProgramInputs SpiInputs() const;
  // The same for a program that writes, erases or reads the status of the part: with the
  // status register to restore after its set-up (SpiProgramInputs::restoredStatus).
  SpiProgramInputs SpiInputsRestoringStatus() const;

  int I2cRead(uint8_t* buffer, uint32_t length);
  int I2cWrite(const uint8_t* source, uint32_t length);
  int SpiRead(uint8_t* buffer, uint32_t length);
  int SpiWrite(const uint8_t* source, uint32_t length);
  int SpiChipErase();
  int SpiSectorErase();
  // The whole read of the image (see m_readIntoImage) and the verify against it.
  int Read(bool i2c);
  int Verify(bool i2c);
  // After a failed program that had switched the part into its 4-byte mode: a short program
  // that switches it back (Tarvik2Programs.h).
  void LeaveFourByteModeAfterFailure();

  // Runs a program (with the progress thread) and collects its responses into output;
  // expectedData is how many data bytes the responses must deliver.
  int ExecuteProgram(const ProgramSteps& steps, uint8_t* output, std::size_t expectedData);
  // The same for a program that writes or erases the SPI part: a program that ends by
  // reading a status register for the host (check) fails the operation with
  // RC_SPI_STATUS_ERROR when the register shows a failure.
  int ExecuteChangingProgram(const ProgramSteps& steps, EndCheck check);

  Tarvik2Binding& m_library;
  bool m_fourByteModeEntered = false;  // the running program switches the part's mode
  // During a verify's read: the data is compared with the image into this.
  DifferenceCounter* m_verifyDifferences = nullptr;
};

}  // namespace chipwright
