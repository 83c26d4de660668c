// SPDX-License-Identifier: MIT
// The firmware's command interpreter: reads one program from the code buffer as a byte
// stream, executes it command by command against the chip and streams the responses into
// response blocks.
#pragma once

#include <array>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "sim/tarvik2/Adapter.h"

namespace sim {

// Thrown inside the firmware when a reset or an unplug stops the running program.
struct ProgramStopped {};

class Interpreter {
 public:
  // mode: the code buffer's mode when the program started (0: blocks run on arrival).
  Interpreter(Adapter& adapter, uint8_t mode);

  // Runs until the program ends: OP_CMD_END, or (mode 0) the code runs out at a command
  // boundary. Throws ProgramStopped when a reset or an unplug interrupts it.
  void Run();
  // Sends what is left of the responses and the report that ends the program.
  void Finish();

 private:
  // ---- Code stream ----
  bool CodeAvailableAtBoundary();
  void FetchBlock(bool midCommand);
  void ReadCode(uint8_t* out, std::size_t n);
  // Up to the rest of the current command's data, contiguous, at least one byte.
  std::size_t NextData(const uint8_t** data);
  void SkipRestOfCommand();

  // ---- Responses ----
  void Put(const uint8_t* bytes, std::size_t n);
  void PutZeros(std::size_t n);
  uint8_t* Room(std::size_t* n);
  void Commit(std::size_t n) { m_used += n; }
  void Seal(uint8_t extraEvents);
  // Put for the first bytes of a response, which notes where the block's first response
  // starts.
  void PutHead(const uint8_t* bytes, std::size_t n);
  [[noreturn]] void FloodLocked(const std::vector<uint8_t>& block, std::unique_lock<std::mutex>& lock);
  void PutTrailer(uint8_t opcode, uint8_t status);
  // A fixed-length response: response holds its fields at their offsets (or is null for
  // none); number, opcode and status are filled in here.
  void RespondFixed(const uint8_t* command, uint8_t status, uint8_t* response = nullptr);

  // ---- Time ----
  void Spend(double micros);
  void AdvanceVirtualClock(Micros micros);  // instant timing
  void Pace();
  void SleepMicros(Micros micros);
  void CheckStopped();
  // Waits for the host (code, room for responses); the time line goes on from the end of
  // the wait. False when a reset or an unplug ended it.
  bool WaitForHostLocked(std::unique_lock<std::mutex>& lock);
  // Realistic timing: where the firmware stands on its time line (slept and still owed),
  // and the debt of waiting on the line until T.
  Adapter::SteadyClock::time_point LinePosition() const;
  // The adapter's time as the chip on the socket sees it, in whole microseconds, and to the
  // fraction of one.
  Micros ChipNow() const;
  double PreciseChipMicros() const;
  void OweUntil(Adapter::SteadyClock::time_point t);
  // USB time of a response block the program sends.
  void ChargeResponseBlockUsbLocked(std::size_t bytes);

  // ---- Commands ----
  // Runs one command; true when it ends the program.
  bool Execute(const uint8_t* command);
  using Handler = void (Interpreter::*)(const uint8_t* command);
  using HandlerTable = std::array<Handler, 256>;
  static const HandlerTable& Handlers();  // indexed by opcode

  void AnswerWithoutEffect(const uint8_t* command);
  void OnSpiTransmit(const uint8_t* command);
  void OnSpiTransfer(const uint8_t* command);
  void OnI2cRead(const uint8_t* command);
  void OnI2cReadMasterData(const uint8_t* command);
  void OnI2cWrite(const uint8_t* command);
  void OnI2cWriteMasterData(const uint8_t* command);
  void OnI2cSend(const uint8_t* command);
  void OnI2cAcknowledge(const uint8_t* command);
  void OnI2cMasterAcknowledge(const uint8_t* command);
  void OnI2cBusReset(const uint8_t* command);
  void OnI2cPullup(const uint8_t* command);
  void OnI2cSetFrequency(const uint8_t* command);
  void OnSpiSetFrequency(const uint8_t* command);
  void OnSpiGetFrequency(const uint8_t* command);
  void OnGetFrequencyEx(const uint8_t* command);
  void OnModeChange(const uint8_t* command);
  void OnSpiSetSlaveSelect(const uint8_t* command);
  void OnSpiGetSlaveSelect(const uint8_t* command);
  void OnI2cWriteMasterConfig(const uint8_t* command);
  void OnI2cReadMasterConfig(const uint8_t* command);
  void OnSetInterval(const uint8_t* command);
  void OnWaitForEvent(const uint8_t* command);
  void OnReset(const uint8_t* command);
  void OnGetFirmwareVersion(const uint8_t* command);
  void OnLedControl(const uint8_t* command);
  void OnGetHardwareInfo(const uint8_t* command);
  void OnSetRegister(const uint8_t* command);
  void OnGetRegister(const uint8_t* command);
  void OnDioSetMode(const uint8_t* command);
  void OnDioGetMode(const uint8_t* command);
  void OnDioSet(const uint8_t* command);
  void OnDioGet(const uint8_t* command);
  void OnDioSetChattering(const uint8_t* command);
  void OnDioGetChattering(const uint8_t* command);

  // ---- SPI transfers ----
  struct SpiTransferPlan {
    uint8_t opcode = 0;
    uint8_t flags = 0;
    int width = 0;  // 0 single, 1 dual, 2 quad
    bool fullDuplexForm = false;
    bool endTransaction = false;  // chip select released after the transfer
    bool keepSent = false;        // the answer holds the bytes clocked in while sending
    bool keepReceived = false;    // … and those of the receive length
    uint32_t send = 0;
    uint32_t receive = 0;
    uint32_t answer = 0;  // data bytes of the response
  };
  SpiTransferPlan PlanSpiTransfer(const uint8_t* command, bool fullDuplexForm) const;
  void SpiTransmit(const uint8_t* command, bool fullDuplexForm);
  bool ClockTransferInPlace(const SpiTransferPlan& plan);
  void ClockTransferStreamed(const SpiTransferPlan& plan);
  void WaitReadStatus(const uint8_t* command);
  // A status wait's read: the register, and the value that ends the wait under the mask.
  struct StatusPoll {
    uint8_t opcode = 0;
    uint8_t mask = 0x01;
    uint8_t ready = 0;
    double readMicros = 0;  // bus time of one read (opcode and register)
  };
  uint8_t ReadStatus(const StatusPoll& poll, uint32_t most, uint32_t* reads);
  uint8_t ClockStatusRead(const StatusPoll& poll);  // with the chip's mutex held
  void I2cRead(const uint8_t* command, uint8_t address7, uint8_t addressCount,
               const uint8_t* registerBytes, uint32_t length);
  void I2cWrite(const uint8_t* command, uint8_t address7, bool withAddressByte);
  void I2cAcknowledge(const uint8_t* command, uint8_t address7, uint32_t limitMs);
  void PowerControl(const uint8_t* command);
  void ReadSlaveData(const uint8_t* command);
  void WriteSlaveData(const uint8_t* command);

  bool TargetPowered();
  uint8_t SpiGate();  // 0 when an SPI command may run, else its status
  uint8_t I2cGate();
  void SpiDeselectIfSelected();
  double I2cByteMicros() const;
  double SpiByteMicros(int lines);

  template <class F>
  void Locked(F f) {
    std::lock_guard<std::mutex> lock(a.m_mutex);
    f();
  }

  Adapter& a;
  const uint8_t m_mode;
  Chip* m_chip;
  SpiChip* m_spi;
  I2cChip* m_i2c;

  Adapter::CodeBlock m_block;
  std::size_t m_pos = 0;
  bool m_haveBlock = false;
  uint32_t m_dataLeft = 0;
  uint32_t m_padLeft = 0;
  uint16_t m_number = 0;

  std::vector<uint8_t> m_out;  // response block being filled
  std::size_t m_used = 0;
  // Offset of the first response that starts in the block being filled; 0 for none yet.
  std::size_t m_firstHead = 0;
  uint16_t m_errorWord = 0;

  bool m_poweredKnown = false;
  bool m_powered = false;
  uint32_t m_faultGenerationSeen = 0;
  uint32_t m_spiHzSeen = 0;
  double m_spiByteMicros = 8;
  double m_debtMicros = 0;
  // The firmware's time line: sleeps end here, one after the other.
  Adapter::SteadyClock::time_point m_sleptUntil;
  // When the response blocks still in the buffer are through the link, oldest first.
  std::deque<Adapter::SteadyClock::time_point> m_responsesOnLink;
  double m_virtualFraction = 0;
  std::vector<uint8_t> m_scratch;
};

}  // namespace sim
