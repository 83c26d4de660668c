// SPDX-License-Identifier: MIT
#include "sim/tarvik2/AdapterInternal.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/Fiber.h"
#include "sim/tarvik2/Interpreter.h"

namespace sim {

namespace {

// Changed contents are saved once the adapter has run no program for this long, so that the
// programs of one job (an erase, the segments of a write, a verify) make one save at its
// end rather than one each. The command line saves explicitly when its job ends.
constexpr auto kIdleSaveDelay = std::chrono::milliseconds(250);

}  // namespace

// ---------------------------------------------------------------------------------------
// Firmware side

void Adapter::ResetFirmwareLocked() {
  m_running = false;
  m_starved = false;
  m_firmwareWaitsForRoom = false;
  m_executeRequested = false;
  m_resetPending = false;
  m_abort = false;
  m_commandNumber = 0;
  m_lastStatus = 0;
  m_interpreterHoldsBlock = false;
  m_code.clear();
  // A stopped program would otherwise leave the target powered.
  if (m_supplyOn && m_chip && !m_config.externalSupply) {
    std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
    m_chip->PowerDown();
  }
  m_supplyOn = false;
  if (m_spiSelected && m_chip && m_chip->Bus() == BusKind::Spi) {
    std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
    static_cast<SpiChip*>(m_chip.get())->Deselect(Now());
  }
  m_spiSelected = false;
}

void Adapter::WakeFirmwareLocked() {
  if (m_firmwareFiber) m_fiberWakePending = true;
  if (m_firmwareWakeDeferred) {
    // Submit runs or wakes the firmware once it has let go of the lock.
    m_firmwareWakeDue = true;
    return;
  }
  if (!m_firmwareFiber) {
    m_firmwareWake.notify_one();
  } else if (m_fiberState == FiberState::Parked) {
    // Nobody who lets go of the lock after this runs the fiber: the USB thread does.
    m_usbWake.notify_one();
  }
  // A running fiber sees the wake before it parks again.
}

void Adapter::ParkFirmwareLocked(std::unique_lock<std::mutex>& lock,
                                 SteadyClock::time_point until) {
  if (!m_firmwareFiber) {
    if (until == SteadyClock::time_point::max()) m_firmwareWake.wait(lock);
    else m_firmwareWake.wait_until(lock, until);
    return;
  }
  // The fiber only serves instant timing, whose waits are all for the host: none has a time.
  if (std::exchange(m_fiberWakePending, false)) return;
  // The thread that runs the fiber marks it parked once it is back on its own stack: until
  // then nobody else may resume it. A wake meanwhile finds it still running, and that thread
  // resumes it again.
  lock.unlock();
  m_firmwareFiber->Suspend();
  lock.lock();
}

bool Adapter::WaitFirmwareLocked(std::unique_lock<std::mutex>& lock,
                                 SteadyClock::time_point until) {
  if (m_abort || m_quit) return false;
  ParkFirmwareLocked(lock, until);
  return !(m_abort || m_quit);
}

void Adapter::RunFirmware() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (m_fiberState == FiberState::Parked && m_fiberWakePending) {
    m_fiberState = FiberState::Running;
    m_fiberWakePending = false;
    lock.unlock();
    m_firmwareFiber->Resume();
    lock.lock();
    // Parked again, or at its end; a wake that came while it ran is looked at again above.
    m_fiberState = m_firmwareFiber->Finished() ? FiberState::Done : FiberState::Parked;
    m_fiberStopped.notify_all();
  }
}

void Adapter::RaiseReportLocked(uint8_t events, uint16_t errorWord,
                                std::unique_lock<std::mutex>& lock) {
  while (m_reports.size() >= kReportQueueLimit) {
    m_firmwareWaitsForRoom = true;
    if (!WaitFirmwareLocked(lock, SteadyClock::time_point::max())) throw ProgramStopped{};
  }
  m_firmwareWaitsForRoom = false;
  QueuedReport r;
  wire::ReportValues v;
  v.events = events;
  v.commandNumber = m_commandNumber;
  v.codeFree16 = wire::FreeSixteenths(HeldCodeBlocksLocked(), m_config.codeBlocks);
  v.responseFree16 = wire::FreeSixteenths(m_readyBytes - m_inOffset,
                                          m_config.responseBlocks * wire::kResponseBlockSize);
  v.responsesWaiting = static_cast<uint16_t>(m_ready.size());
  v.sequence = ++m_reportSequence;
  v.errorWord = errorWord;
  v.lastStatus = m_lastStatus;
  wire::EncodeReport(v, r.bytes);
  m_reportsSinceFault++;
  if (m_faults.holdReport > 0 && m_reportsSinceFault == m_faults.holdReport) {
    r.notBefore = SteadyClock::now() + std::chrono::milliseconds(m_faults.holdReportMs);
    m_usbWake.notify_one();
  }
  m_reports.push_back(r);
  m_stats.reportsRaised++;
}

void Adapter::FirmwareMain() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_quit) {
    if (m_abort && !m_running) {
      ResetFirmwareLocked();
      continue;
    }
    const bool start = m_present && ((m_mode == 0 && !m_code.empty()) || m_executeRequested);
    if (!start) {
      ParkFirmwareLocked(lock, SteadyClock::time_point::max());
      continue;
    }
    m_executeRequested = false;
    m_running = true;
    m_programEnded = false;
    m_starved = false;
    m_stats.programsStarted++;
    const uint8_t mode = m_mode;
    lock.unlock();
    bool stopped = false;
    {
      Interpreter interpreter(*this, mode);
      try {
        interpreter.Run();
        interpreter.Finish();
      } catch (const ProgramStopped&) {
        stopped = true;
      }
    }
    lock.lock();
    if (stopped) {
      m_running = false;
      m_starved = false;
      m_interpreterHoldsBlock = false;
      if (m_resetPending || m_abort) ResetFirmwareLocked();
      // A save held back while the program ran is due again.
      if (m_saveScheduled) m_usbWake.notify_one();
    }
    // A program that ran to its end was closed by EndProgramLocked before its last report.
  }
}

void Adapter::EndProgramLocked(uint8_t mode) {
  // This happens before the report that ends the program can reach the host, so that the
  // blocks of the host's next program are never taken for leftovers of this one.
  if (mode == 1) m_code.clear();
  m_running = false;
  m_starved = false;
  m_interpreterHoldsBlock = false;
  m_programEnded = true;
  m_programsRun++;
  m_stats.programsEnded++;
  if (m_chip && m_chip->Dirty() && !m_config.imagePath.empty()) {
    ScheduleSaveLocked(kIdleSaveDelay);
  }
}

void Adapter::ScheduleSaveLocked(std::chrono::milliseconds delay) {
  m_saveScheduled = true;
  m_saveAt = SteadyClock::now() + delay;
  m_usbWake.notify_one();
}

bool Adapter::SaveImageNow(std::string* error) {
  if (!m_chip || m_config.imagePath.empty()) return true;
  std::lock_guard<std::mutex> saveLock(m_saveMutex);
  std::string why;
  bool saved = false;
  {
    // Written straight from the chip's memory rather than from a copy, which would double
    // the memory a large chip takes; a program that starts meanwhile waits for the save.
    std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
    if (!m_chip->Dirty()) return true;
    const ChipMemory& memory = m_chip->Memory();
    // On failure the contents stay marked as changed, so that the next save tries again.
    saved = platform::ReplaceFileAtomically(m_config.imagePath, memory.data(), memory.size(), &why);
    if (saved) m_chip->ClearDirty();
  }
  if (!saved) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastSaveError = why;
    if (error) *error = why;
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stats.imageSaves++;
  m_lastSaveError.clear();
  return true;
}

bool Adapter::SaveImage(std::string* error) { return SaveImageNow(error); }

std::string Adapter::LastSaveError() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastSaveError;
}

}  // namespace sim
