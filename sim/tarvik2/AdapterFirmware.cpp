#include "sim/tarvik2/AdapterInternal.h"

#include <algorithm>
#include <cstring>

#include "platform/AtomicFile.h"
#include "sim/tarvik2/Interpreter.h"

namespace sim {

namespace {

constexpr auto kModeZeroSaveDelay = std::chrono::milliseconds(250);

}  // namespace

// ---------------------------------------------------------------------------------------
// Firmware side

void Adapter::ResetFirmwareLocked() {
  m_running = false;
  m_starved = false;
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
  m_firmwareEvents.fetch_add(1, std::memory_order_release);
  m_firmwareWake.notify_one();
}

bool Adapter::WaitFirmwareLocked(std::unique_lock<std::mutex>& lock,
                                 SteadyClock::time_point until) {
  if (m_abort || m_quit) return false;
  if (until == SteadyClock::time_point::max()) {
    // The host usually answers within microseconds: staying awake that long spares it and
    // us a sleep and a wake-up.
    const uint64_t seen = m_firmwareEvents.load(std::memory_order_acquire);
    lock.unlock();
    bool changed = SpinUntil([&] {
      return m_firmwareEvents.load(std::memory_order_acquire) != seen || m_abort.load();
    });
    lock.lock();
    if (!changed && m_firmwareEvents.load(std::memory_order_acquire) == seen && !m_abort) {
      m_firmwareWake.wait(lock);
    }
  } else {
    m_firmwareWake.wait_until(lock, until);
  }
  return !(m_abort || m_quit);
}

void Adapter::RaiseReportLocked(uint8_t events, uint16_t errorWord,
                                std::unique_lock<std::mutex>& lock) {
  while (m_reports.size() >= kReportQueueLimit) {
    if (!WaitFirmwareLocked(lock, SteadyClock::time_point::max())) throw ProgramStopped{};
  }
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

void Adapter::FirmwareThreadMain() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_quit) {
    if (m_abort && !m_running) {
      ResetFirmwareLocked();
      continue;
    }
    const bool start = m_present && ((m_mode == 0 && !m_code.empty()) || m_executeRequested);
    if (!start) {
      m_firmwareWake.wait(lock);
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
    ScheduleSaveLocked(mode == 1 ? std::chrono::milliseconds(0) : kModeZeroSaveDelay);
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
  std::vector<uint8_t> copy;
  {
    std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
    if (!m_chip->Dirty()) return true;
    copy = m_chip->Memory();
    m_chip->ClearDirty();
  }
  std::string why;
  if (!platform::ReplaceFileAtomically(m_config.imagePath, copy.data(), copy.size(), &why)) {
    // The contents stay marked as changed, so that the next save tries again.
    {
      std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
      m_chip->MarkDirty();
    }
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
