// SPDX-License-Identifier: MIT
#include "sim/tarvik2/AdapterInternal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "platform/AtomicFile.h"
#include "platform/Fiber.h"
#include "sim/tarvik2/BusTiming.h"

namespace sim {

using chipwright::transport::usb::DeviceInfo;
using chipwright::transport::usb::Transfer;
using chipwright::transport::usb::TransferStatus;

namespace {

constexpr std::size_t kConfigMemorySize = 4096;
constexpr std::size_t kCpuMemorySize = 65536;
constexpr std::size_t kLogicMemorySize = 1024;
constexpr std::size_t kSlaveBufferSize = 65536;

}  // namespace

Adapter::Adapter(AdapterConfig config, std::unique_ptr<Chip> chip)
    : m_config(std::move(config)), m_chip(std::move(chip)) {
  m_configMemory.assign(kConfigMemorySize, 0xFF);
  m_cpuMemory.assign(kCpuMemorySize, 0);
  m_logicMemory.assign(kLogicMemorySize, 0);
  m_slaveBuffer.assign(kSlaveBufferSize, 0);
  m_faults = m_config.faults;
  if (m_faults.unplugAfterCommands > 0) m_unplugAtCommand = m_faults.unplugAfterCommands;
  if (m_chip) {
    m_chip->SetStuckBusy(m_faults.stuckBusy);
    m_chip->SetNackFrom(m_faults.nackFrom);
    m_chip->SetSlowProgramFrom(m_faults.slowProgramFrom, m_faults.slowProgramMs * 1000);
    m_chip->SetProgramStretch(m_faults.programStretch);
  }
  m_realBase = SteadyClock::now();
  m_interface = m_config.powerOnInterface >= 0
                    ? static_cast<uint8_t>(m_config.powerOnInterface)
                    : (m_chip && m_chip->Bus() == BusKind::I2c ? 1 : 0);
}

Adapter::~Adapter() { Shutdown(); }

namespace {

// How long an adapter waits at its start for another process to finish with its image.
constexpr auto kImageLockWait = std::chrono::seconds(20);

// The name of the lock of an image file: one per file, whatever path names it.
std::string ImageLockName(const std::string& imagePath) {
  std::string where = imagePath;
  if (char* resolved = ::realpath(imagePath.c_str(), nullptr)) {
    where = resolved;
    std::free(resolved);
  } else {
    // Not there yet: the folder's real path and the name.
    const std::size_t slash = imagePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : imagePath.substr(0, slash + 1);
    if (char* folderPath = ::realpath(folder.c_str(), nullptr)) {
      where = std::string(folderPath) + "/" + imagePath.substr(slash == std::string::npos ? 0 : slash + 1);
      std::free(folderPath);
    }
  }
  char name[64];
  std::snprintf(name, sizeof name, "sim-image-%016llx.lock",
                static_cast<unsigned long long>(std::hash<std::string>{}(where)));
  return name;
}

// The image locks this process holds, by name, with the adapters that share each: adapters
// of one process on one image (a test's second model of a chip) share its lock.
struct ImageLocks {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<platform::NamedLock>> held;
};

ImageLocks& ProcessImageLocks() {
  static ImageLocks* locks = new ImageLocks;  // never destroyed: adapters stop at exit
  return *locks;
}

}  // namespace

bool Adapter::LockImage(std::string* error) {
  const std::string name = ImageLockName(m_config.imagePath);
  ImageLocks& locks = ProcessImageLocks();
  std::lock_guard<std::mutex> guard(locks.mutex);
  if (std::shared_ptr<platform::NamedLock> shared = locks.held[name].lock()) {
    m_imageLock = std::move(shared);
    return true;
  }
  const auto deadline = SteadyClock::now() + kImageLockWait;
  for (;;) {
    std::unique_ptr<platform::NamedLock> lock;
    int errorNumber = 0;
    const platform::NamedLockOutcome outcome =
        platform::NamedLock::TryAcquire(name, &lock, &errorNumber);
    if (outcome == platform::NamedLockOutcome::Taken) {
      m_imageLock = std::move(lock);
      locks.held[name] = m_imageLock;
      return true;
    }
    if (outcome != platform::NamedLockOutcome::HeldElsewhere || SteadyClock::now() >= deadline) {
      if (error) {
        *error = "adapter '" + m_config.serial + "': image '" + m_config.imagePath + "' " +
                 (outcome == platform::NamedLockOutcome::HeldElsewhere
                      ? std::string("is in use by another process")
                      : std::string("cannot be locked: ") + std::strerror(errorNumber));
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Adapter::Start(std::string* error) {
  // Another process that works on the same image goes first, so that this one starts from
  // what that one saved and never saves a stale copy over it; the lock is held until the
  // adapter stops and has saved.
  if (m_chip && !m_config.imagePath.empty() && !LockImage(error)) return false;
  std::string why;
  if (m_chip && !m_config.imagePath.empty() &&
      !LoadChipImage(m_config.imagePath, m_chip.get(), &why)) {
    if (error) *error = "adapter '" + m_config.serial + "': image '" + m_config.imagePath + "' " + why;
    return false;
  }
  if (m_chip && m_config.externalSupply && m_chip->VoltageInRange(m_config.externalVolts)) {
    m_chip->PowerUp(0);
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = true;
    if (m_config.realistic) {
      m_firmwareThread = std::thread([this] { FirmwareMain(); });
    } else {
      m_firmwareFiber = std::make_unique<platform::Fiber>([this] { FirmwareMain(); });
      m_fiberState = FiberState::Parked;
      m_fiberWakePending = true;
    }
  }
  // The fiber goes as far as its wait for the first program, here and before the USB thread
  // exists: a USB thread that took this first wake could still be running the fiber when
  // the first program arrives, and would then run the program on its own thread instead of
  // the thread of the request that brought it.
  if (m_firmwareFiber) RunFirmware();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_usbThread = std::thread([this] { UsbThreadMain(); });
  }
  return true;
}

void Adapter::Shutdown() {
  std::vector<Completion> done;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started) return;
    m_started = false;
    m_quit = true;
    m_abort = true;
    EndAllLocked(TransferStatus::NoDevice, &done);
  }
  m_usbWake.notify_all();
  m_firmwareWake.notify_all();
  if (m_usbThread.joinable()) m_usbThread.join();
  if (m_firmwareThread.joinable()) m_firmwareThread.join();
  if (m_firmwareFiber) {
    // The fiber ends its program and its loop when it runs next; one that runs on another
    // thread just now is waited for.
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_fiberState != FiberState::Done) {
      m_fiberWakePending = true;
      if (m_fiberState == FiberState::Parked) {
        lock.unlock();
        RunFirmware();
        lock.lock();
      } else {
        m_fiberStopped.wait(lock);
      }
    }
  }
  std::vector<Completion> late;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    late.swap(m_handOver);
  }
  Deliver(&done);
  Deliver(&late);
  SaveImageNow(nullptr);
  m_imageLock.reset();
}

namespace {
// A simulated adapter's device path: the prefix and its serial number.
constexpr std::string_view kPathPrefix = "sim:";
}  // namespace

DeviceInfo Adapter::Info() const {
  DeviceInfo info;
  info.path = std::string(kPathPrefix) + m_config.serial;
  info.serialNumber = m_config.serial;
  info.vendorId = m_config.vendorId;
  info.productId = m_config.updateMode ? m_config.updateProductId : m_config.productId;
  info.busNumber = 1;
  // A simulated adapter has no position on a real bus; tools number such devices themselves.
  info.deviceAddress = 0;
  info.updateMode = m_config.updateMode;
  info.simulatedUnitId = m_config.unitId;
  return info;
}

bool Adapter::Present() const { return m_present && !m_quit; }

bool Adapter::HasPath(std::string_view path) const {
  return path.starts_with(kPathPrefix) && path.substr(kPathPrefix.size()) == m_config.serial;
}

std::unique_ptr<chipwright::transport::usb::Device> Adapter::Open() {
  if (!Present()) return nullptr;
  return std::make_unique<SimDevice>(shared_from_this(), Info());
}

Micros Adapter::Now() const {
  if (!m_config.realistic) return m_virtualNow.load(std::memory_order_relaxed);
  auto real = std::chrono::duration<double, std::micro>(SteadyClock::now() - m_realBase).count();
  double scale = m_config.timeScale > 0 ? m_config.timeScale : 1.0;
  return static_cast<Micros>(real / scale);
}

std::chrono::nanoseconds Adapter::RealDuration(double micros) const {
  const double scale = m_config.timeScale > 0 ? m_config.timeScale : 1.0;
  return std::chrono::nanoseconds(static_cast<int64_t>(micros * scale * 1000.0));
}

// The link is one line shared by both directions: a block crosses once it is there to send
// and the link has carried the blocks before it. Bus work and USB transfers overlap as in
// the adapter, which fills one buffer while another crosses, so a program takes as long as
// the slower of the two.
Adapter::SteadyClock::time_point Adapter::CarryOverUsbLocked(SteadyClock::time_point from,
                                                              std::size_t bytes) {
  m_usbFreeAt = std::max(from, m_usbFreeAt) + RealDuration(bus_timing::UsbBulkMicros(bytes));
  return m_usbFreeAt;
}

// ---------------------------------------------------------------------------------------
// Inspection and control

AdapterStats Adapter::Stats() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  AdapterStats s = m_stats;
  s.commandsExecuted = m_commandCount.load() - m_commandCountAtReset;
  return s;
}

void Adapter::ResetStats() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stats = AdapterStats{};
  m_commandCountAtReset = m_commandCount.load();
}

bool Adapter::ReadChip(uint32_t address, uint32_t length, std::vector<uint8_t>* out) {
  return m_chip && m_chip->ReadRange(address, length, out);
}

bool Adapter::WriteChip(uint32_t address, const std::vector<uint8_t>& data) {
  return m_chip && m_chip->WriteRange(address, data);
}

FaultSettings Adapter::Faults() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_faults;
}

void Adapter::SetFaults(const FaultSettings& faults) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults = faults;
  m_blocksSinceFault = m_responsesSinceFault = m_reportsSinceFault = 0;
  m_unplugAtCommand = faults.unplugAfterCommands > 0
                          ? static_cast<int64_t>(m_commandCount.load()) + faults.unplugAfterCommands
                          : -1;
  m_faultGeneration.fetch_add(1);
  if (m_chip) {
    std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
    m_chip->SetStuckBusy(faults.stuckBusy);
    m_chip->SetNackFrom(faults.nackFrom);
    m_chip->SetSlowProgramFrom(faults.slowProgramFrom, faults.slowProgramMs * 1000);
    m_chip->SetProgramStretch(faults.programStretch);
  }
  if (faults.noSupply && m_supplyOn && m_chip && !m_config.externalSupply) {
    std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
    m_chip->PowerDown();
  }
}

void Adapter::UnplugLocked(std::vector<Completion>* done) {
  if (!m_present) return;
  m_present = false;
  EndAllLocked(TransferStatus::NoDevice, done);
  m_code.clear();
  m_ready.clear();
  m_readyBytes = 0;
  m_inOffset = 0;
  m_reports.clear();
  if (m_running) {
    m_abort = true;
    m_resetPending = true;
  } else {
    ResetFirmwareLocked();
  }
  if (m_chip && m_chip->Dirty() && !m_config.imagePath.empty()) {
    ScheduleSaveLocked(std::chrono::milliseconds(0));
  }
  WakeFirmwareLocked();
}

void Adapter::Unplug() {
  std::vector<Completion> done;
  std::lock_guard<std::mutex> lock(m_mutex);
  UnplugLocked(&done);
  HandOverLocked(&done);
}

void Adapter::Plug() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_present) return;
  PowerCycleLocked();
  m_present = true;
  WakeFirmwareLocked();
}

void Adapter::PowerCycleLocked() {
  m_mode = 0;
  m_programEnded = false;
  m_supplyOn = false;
  m_voltageCode = 0;
  m_pullups = false;
  m_i2cHz = 100000;
  m_spiHz = 1000000;
  m_intervalUs = 0;
  m_spiSelected = false;
  m_blocksSinceFault = 0;
  m_unplugAtCommand = m_faults.unplugAfterCommands > 0
                          ? static_cast<int64_t>(m_commandCount.load()) + m_faults.unplugAfterCommands
                          : -1;
  m_interface = m_config.powerOnInterface >= 0
                    ? static_cast<uint8_t>(m_config.powerOnInterface)
                    : (m_chip && m_chip->Bus() == BusKind::I2c ? 1 : 0);
}

}  // namespace sim
