// SPDX-License-Identifier: MIT
#include "control/Tarvik2Control.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "control/AddressRules.h"
#include "control/Tarvik2Binding.h"
#include "control/Tarvik2Packet.h"

namespace chipwright {

namespace {

constexpr int32_t kResetWaitMs = 100;
constexpr uint8_t kJedecIdOpcode = 0x9F;

// The progress thread of one run: started with the run, stopped and joined before the
// packet it reads can go away, also when the run ends by an exception.
class ProgressThread {
 public:
  ProgressThread(Tarvik2Binding& library, CTarvik2Packet& packet, StopEvent& stop,
                 const ProgressSpan& span, std::atomic<int32_t>* progress)
      : m_stop(stop) {
    try {
      m_thread = std::thread(RunProgressMonitor, std::ref(library), std::ref(packet),
                             std::ref(stop), span, progress);
    } catch (const std::system_error&) {
      // Without the thread the run still works; progress then jumps at the end.
    }
  }
  ~ProgressThread() {
    m_stop.Set();
    if (m_thread.joinable()) m_thread.join();
  }
  ProgressThread(const ProgressThread&) = delete;
  ProgressThread& operator=(const ProgressThread&) = delete;

 private:
  StopEvent& m_stop;
  std::thread m_thread;
};

std::unique_ptr<uint8_t[]> FilledBuffer(uint32_t length, uint8_t value) {
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(length);
  std::memset(buffer.get(), value, length);
  return buffer;
}

bool IsMultiWire(SpiMode spiMode) { return spiMode == kSpiDual || spiMode == kSpiQuad; }

void RequestProgramMode(Tarvik2Binding& library, int32_t unit) {
  library.ControlTransfer(unit, wire::kVendorToDevice, wire::REQ_SET_MODE,
                          wire::mode_request::kProgramMode, 0, 0, nullptr);
}

}  // namespace

CTarvik2Control::CTarvik2Control() : CTarvik2Control(Tarvik2Binding::Default()) {}

CTarvik2Control::CTarvik2Control(Tarvik2Binding& library) : m_library(library) {}

CTarvik2Control::~CTarvik2Control() = default;

// ---- Frame ----

SpiProgramInputs CTarvik2Control::SpiInputs() const {
  SpiProgramInputs in;
  in.device = m_spiDevice;
  in.instructions = m_spiInstructions;
  in.settings = m_settings;
  in.dualQuad = m_spiDevice->dualQuadSetIndex > 0 ? m_dualQuadSet : nullptr;
  in.quadMode = m_spiDevice->quadModeIndex > 0 ? m_quadEnableSet : nullptr;
  return in;
}

SpiProgramInputs CTarvik2Control::SpiInputsRestoringStatus() const {
  SpiProgramInputs in = SpiInputs();
  in.restoredStatus = StatusToRestore();
  in.unlockBlocks = UnlocksBlocks();
  return in;
}

int CTarvik2Control::OperationFrame(Needs needs, const std::function<int()>& sequence) {
  const bool i2c = needs == Needs::kI2c;
  m_isI2c = i2c ? 1 : 0;
  m_result = RC_SUCCESS;
  m_fourByteModeEntered = false;
  int done = 0;
  const MemoryDevice* device = i2c ? m_i2cDevice : m_spiDevice;
  const bool multiWire = !i2c && m_settings && IsMultiWire(m_settings->SPI_Mode);
  if (!m_data || !m_settings || !device || (!i2c && !m_spiInstructions)) {
    m_result = RC_UNDEFINED;
  } else if (multiWire && (device->dualQuadSetIndex <= 0 || !m_dualQuadSet)) {
    m_result = RC_SPI_NO_DUALQUAD_INST;
  } else if (multiWire && (device->quadModeIndex <= 0 || !m_quadEnableSet)) {
    m_result = RC_SPI_NO_QUAD_ENABLE;
  } else if (device->pageSize <= 0 || device->memorySize <= 0) {
    // A part without a page size or a size cannot be divided into transfers.
    m_result = RC_DEVICE_UNSUPPORTED;
  } else {
    try {
      done = sequence();
    } catch (const std::bad_alloc&) {
      m_result = RC_UNDEFINED;
      done = 0;
    }
  }
  m_packet = nullptr;
  if (m_result != RC_SUCCESS) done = 0;
  m_busy = 0;
  if (m_result != RC_SUCCESS) {
    m_library.ResetCode(m_unitId, kResetWaitMs);
    if (m_fourByteModeEntered) {
      // The part is put back into 3-byte mode even after a stop.
      const bool stopped = m_stopRequested.exchange(false);
      LeaveFourByteModeAfterFailure();
      m_stopRequested = stopped;
    }
  }
  return done;
}

void CTarvik2Control::LeaveFourByteModeAfterFailure() {
  try {
    CTarvik2Packet packet(static_cast<uint8_t>(m_unitId));
    RequestProgramMode(m_library, m_unitId);
    BuildSpiLeaveFourByteModeProgram(packet, SpiInputs());
    if (packet.BuildFailed()) return;
    packet.SelectSegment(0);
    packet.m_currentCommand = -1;
    packet.m_error = RC_SUCCESS;
    CTarvik2Executor executor(m_library, packet);
    // The same bound as the operation's own programs: an adapter that keeps asking for the
    // program again would otherwise hold the job for ever.
    int result;
    int runsAgain = 0;
    do {
      result = executor.Run();
    } while (result == kRunAgain && runsAgain++ < m_settings->RunAgainLimit);
    // The operation's own failure is what the user is told; an adapter that could not run
    // this program either is only left clean for the next one.
    if (result != kRunEnded) m_library.ResetCode(m_unitId, kResetWaitMs);
  } catch (const std::bad_alloc&) {
  }
}

void CTarvik2Control::Stop() {
  m_stopRequested = true;
  m_library.ResetCode(m_unitId, kResetWaitMs);
  m_library.InterruptCancel(m_unitId);
  m_library.BulkInCancel(m_unitId);
}

int CTarvik2Control::ExecuteProgram(const ProgramSteps& steps, uint8_t* output,
                                    std::size_t expectedData) {
  CTarvik2Packet packet(static_cast<uint8_t>(m_unitId));
  m_packet = &packet;
  const ProgramMarks marks = CountProgram(steps);
  m_firstCommand = marks.firstCommand;
  m_lastCommand = marks.lastCommand;
  m_stopEvent.Reset();
  packet.m_currentCommand = -1;
  packet.SetOutput(output, expectedData, m_verifyDifferences);
  int result;
  {
    const ProgressSpan span{m_firstCommand, m_lastCommand, m_progressMin, m_progressMax};
    ProgressThread progress(m_library, packet, m_stopEvent, span, &m_progress);
    CTarvik2Executor executor(m_library, packet, &m_stopRequested, &steps);
    int runsAgain = 0;
    do {
      result = executor.Run();
    } while (result == kRunAgain && !m_stopRequested && runsAgain++ < m_settings->RunAgainLimit);
  }
  m_packet = nullptr;
  if (result == kRunAgain) {
    // The adapter keeps asking for the program again: it is not working as it should.
    m_result = RC_LINK_ERROR;
    return 0;
  }
  if (result == kRunFailed) {
    m_result = packet.m_error != RC_SUCCESS ? packet.m_error : RC_UNDEFINED;
    return 0;
  }
  // Every response was collected during the run; fewer data bytes than the program asked
  // for would leave part of the output stale.
  if (packet.Collected() != expectedData) {
    m_result = RC_LINK_ERROR;
    return 0;
  }
  m_progress = m_progressMax;
  return 1;
}

int CTarvik2Control::ExecuteChangingProgram(const ProgramSteps& steps, EndCheck check) {
  if (check == EndCheck::kNone) return ExecuteProgram(steps, nullptr, 0);
  uint8_t endStatus = 0;
  if (!ExecuteProgram(steps, &endStatus, 1)) return 0;
  if (EndStatusShowsFailure(check, endStatus)) {
    m_result = RC_SPI_STATUS_ERROR;
    return 0;
  }
  return 1;
}

// ---- Sequences ----

int CTarvik2Control::I2cRead(uint8_t* buffer, uint32_t length) {
  RequestProgramMode(m_library, m_unitId);
  return ExecuteProgram(I2cReadSteps(*m_i2cDevice, *m_settings, length, m_rangeStart), buffer,
                        length);
}

int CTarvik2Control::I2cWrite(const uint8_t* source, uint32_t length) {
  RequestProgramMode(m_library, m_unitId);
  return ExecuteProgram(I2cWriteSteps(*m_i2cDevice, *m_settings, source, length, m_rangeStart),
                        nullptr, 0);
}

int CTarvik2Control::SpiRead(uint8_t* buffer, uint32_t length) {
  RequestProgramMode(m_library, m_unitId);
  m_fourByteModeEntered = SpiNeedsFourByteMode(m_spiDevice->addressType);
  return ExecuteProgram(SpiReadSteps(SpiInputs(), length, m_rangeStart), buffer, length);
}

int CTarvik2Control::SpiWrite(const uint8_t* source, uint32_t length) {
  RequestProgramMode(m_library, m_unitId);
  m_fourByteModeEntered = SpiNeedsFourByteMode(m_spiDevice->addressType);
  return ExecuteChangingProgram(SpiWriteSteps(SpiInputsRestoringStatus(), source, length, m_rangeStart),
                                WriteEndCheck(*m_spiDevice));
}

int CTarvik2Control::SpiChipErase() {
  const int32_t opcode = ChipEraseOpcode();
  if (opcode <= 0 || opcode > 0xFF) {
    m_result = RC_SPI_NO_CHIP_ERASE;
    return 0;
  }
  RequestProgramMode(m_library, m_unitId);
  return ExecuteChangingProgram(SpiChipEraseSteps(SpiInputsRestoringStatus(), static_cast<uint8_t>(opcode)),
                                EraseEndCheck(*m_spiDevice));
}

int CTarvik2Control::SpiSectorErase() {
  if (!SectorEraseInputsValid()) return 0;
  RequestProgramMode(m_library, m_unitId);
  m_fourByteModeEntered = SpiNeedsFourByteMode(m_spiDevice->addressType);
  return ExecuteChangingProgram(SpiSectorEraseSteps(
      SpiInputsRestoringStatus(), static_cast<uint8_t>(m_eraseSet->selectedOpcode), *m_sectorList),
      EraseEndCheck(*m_spiDevice));
}

int CTarvik2Control::Read(bool i2c) {
  const uint32_t extent = ImageExtent(i2c ? *m_i2cDevice : *m_spiDevice);
  std::unique_ptr<uint8_t[]> whole;
  uint8_t* target = m_data;
  if (!m_readIntoImage) {
    whole = std::make_unique_for_overwrite<uint8_t[]>(extent);
    target = whole.get();
  }
  if (!(i2c ? I2cRead(target, extent) : SpiRead(target, extent))) return 0;
  if (whole) std::memcpy(m_data, whole.get(), extent);
  return 1;
}

int CTarvik2Control::Verify(bool i2c) {
  const uint32_t extent = ImageExtent(i2c ? *m_i2cDevice : *m_spiDevice);
  // The chip's data is compared with the image as it arrives, without a buffer for it.
  DifferenceCounter differences(m_rangeStart);
  m_verifyDifferences = &differences;
  const int read = i2c ? I2cRead(m_data, extent) : SpiRead(m_data, extent);
  m_verifyDifferences = nullptr;
  return read ? VerifyOutcome(differences) : 0;
}

// ---- Operations ----

int CTarvik2Control::WriteSpi() {
  return OperationFrame(Needs::kSpi, [this] { return SpiWrite(m_data, ImageExtent(*m_spiDevice)); });
}

int CTarvik2Control::FillSpi() {
  return OperationFrame(Needs::kSpi, [this] {
    const uint32_t extent = ImageExtent(*m_spiDevice);
    const auto blank = FilledBuffer(extent, 0xFF);
    return SpiWrite(blank.get(), extent);
  });
}

int CTarvik2Control::ChipEraseSpi() {
  return OperationFrame(Needs::kSpi, [this] { return SpiChipErase(); });
}

int CTarvik2Control::SectorEraseSpi() {
  return OperationFrame(Needs::kSpi, [this] { return SpiSectorErase(); });
}

int CTarvik2Control::ReadSpi() {
  return OperationFrame(Needs::kSpi, [this] { return Read(false); });
}

int CTarvik2Control::VerifySpi() {
  return OperationFrame(Needs::kSpi, [this] { return Verify(false); });
}

int CTarvik2Control::WriteI2c() {
  return OperationFrame(Needs::kI2c, [this] { return I2cWrite(m_data, ImageExtent(*m_i2cDevice)); });
}

int CTarvik2Control::FillI2c() {
  return OperationFrame(Needs::kI2c, [this] {
    const uint32_t extent = ImageExtent(*m_i2cDevice);
    const auto blank = FilledBuffer(extent, 0xFF);
    if (!I2cWrite(blank.get(), extent)) return 0;
    std::memset(m_data, 0xFF, static_cast<std::size_t>(std::max<int32_t>(m_length, 0)));
    return 1;
  });
}

int CTarvik2Control::ReadI2c() {
  return OperationFrame(Needs::kI2c, [this] { return Read(true); });
}

int CTarvik2Control::VerifyI2c() {
  return OperationFrame(Needs::kI2c, [this] { return Verify(true); });
}

int CTarvik2Control::ReadIdSpi() {
  return OperationFrame(Needs::kSpi, [this] {
    RequestProgramMode(m_library, m_unitId);
    return ExecuteProgram(SpiReadRegisterSteps(SpiInputs(), kJedecIdOpcode, sizeof m_jedecId),
                          m_jedecId, sizeof m_jedecId);
  });
}

int CTarvik2Control::ReadSfdpSpi() {
  return OperationFrame(Needs::kSpi, [this] {
    RequestProgramMode(m_library, m_unitId);
    const uint32_t count = std::min(m_sfdpLength, kSfdpPieceBytes);
    std::vector<uint8_t> command(kSfdpCommandBytes);
    SfdpCommand(m_sfdpAddress, command.data());
    return ExecuteProgram(SpiReadAfterCommandSteps(SpiInputs(), command, count), m_sfdp, count);
  });
}

int CTarvik2Control::ReadStatusSpi() {
  return OperationFrame(Needs::kSpi, [this] {
    RequestProgramMode(m_library, m_unitId);
    return ExecuteProgram(
        SpiReadRegisterSteps(SpiInputsRestoringStatus(), m_spiInstructions->rdsr, 1),
        &m_statusRegister, 1);
  });
}

int CTarvik2Control::WriteStatusSpi() {
  return OperationFrame(Needs::kSpi, [this] {
    RequestProgramMode(m_library, m_unitId);
    if (!ExecuteProgram(SpiWriteStatusSteps(SpiInputs(), m_statusRegister), nullptr, 0)) return 0;
    NoteStatusWritten();
    return 1;
  });
}

int CTarvik2Control::ReadBlockLocksSpi() {
  return OperationFrame(Needs::kSpi, [this] {
    m_blockLockBytes = BlockProtectionRegisterBytes(*m_spiDevice);
    if (m_blockLockBytes == 0) {
      m_result = RC_UNDEFINED;
      return 0;
    }
    RequestProgramMode(m_library, m_unitId);
    return ExecuteProgram(
        SpiReadRegisterSteps(SpiInputsRestoringStatus(), kReadBlockProtection, m_blockLockBytes),
        m_blockLocks, m_blockLockBytes);
  });
}

int CTarvik2Control::GetSerial(int bufferSize, char* buffer) {
  const int32_t locked = m_library.Lock(m_unitId);
  if (locked == Tarvik2Binding::kUnavailable) return RC_LIBRARY_LOAD;
  if (locked != 0) return locked;
  int32_t r = m_library.GetSerial(m_unitId, bufferSize, buffer);
  if (r == Tarvik2Binding::kUnavailable) r = RC_LIBRARY_LOAD;
  m_library.Unlock(m_unitId);
  return r;
}

}  // namespace chipwright
