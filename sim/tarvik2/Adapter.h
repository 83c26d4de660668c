// SPDX-License-Identifier: MIT
// One simulated KOR-TARVIK2 adapter: its USB endpoints as the host sees them, the firmware
// that fills and drains its code and response buffers and runs the uploaded programs, and
// the chip on its target socket.
//
// The USB thread delivers the completions of cancels and unplugs, ends requests whose
// time-out ran out, releases held-back reports and saves the image. The firmware executes
// programs and completes the requests that waited for it: with realistic timing on a thread
// of its own, which sleeps out the bus and chip times; with instant timing as a fiber that
// runs on the thread whose request gave it work (the host's Submit, as a rule), up to the
// point where it waits for the host again, so that a request that needs the firmware costs
// no hand-off between threads. Submit never waits for a later request of the host, and
// completes what it can answer at once itself.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/NamedLock.h"
#include "sim/chips/Chip.h"
#include "sim/tarvik2/FirmwareWire.h"
#include "sim/chips/SimConfig.h"
#include "transport/UsbTransport.h"

namespace platform {
class Fiber;
}

namespace sim {

// Counters of what the host could observe, for tests and tools.
struct AdapterStats {
  std::array<uint64_t, 256> controlRequests{};  // by bRequest
  uint64_t blocksOut = 0;           // command blocks taken into the code buffer
  uint64_t blocksIn = 0;            // response blocks the host has read
  uint64_t responseBlocksMade = 0;  // response blocks the firmware produced
  uint64_t reportsRaised = 0;
  uint64_t reportsDelivered = 0;
  uint64_t commandsExecuted = 0;
  uint64_t programsStarted = 0;
  uint64_t programsEnded = 0;
  uint64_t resets = 0;
  uint64_t transfersTimedOut = 0;
  uint64_t transfersCancelled = 0;
  uint64_t imageSaves = 0;
};

class Interpreter;
class SimDevice;
struct AdapterControlHandlers;

class Adapter : public std::enable_shared_from_this<Adapter> {
 public:
  Adapter(AdapterConfig config, std::unique_ptr<Chip> chip);
  ~Adapter();
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  // Starts the threads and loads the image file. False with *error when the image cannot be
  // used.
  bool Start(std::string* error);
  // Stops the threads, ends every pending request with NoDevice and saves the image.
  void Shutdown();

  const std::string& Serial() const { return m_config.serial; }
  chipwright::transport::usb::DeviceInfo Info() const;
  // What Info() gives as path and update mode, without making the whole record.
  bool HasPath(std::string_view path) const;
  bool UpdateMode() const { return m_config.updateMode; }
  bool Present() const;
  // null when the adapter is unplugged.
  std::unique_ptr<chipwright::transport::usb::Device> Open();

  // ---- Inspection and control ----
  AdapterStats Stats() const;
  void ResetStats();
  Chip* GetChip() { return m_chip.get(); }
  // Chip contents; false when there is no chip or the range is outside it.
  bool ReadChip(uint32_t address, uint32_t length, std::vector<uint8_t>* out);
  bool WriteChip(uint32_t address, const std::vector<uint8_t>& data);
  FaultSettings Faults() const;
  void SetFaults(const FaultSettings& faults);
  // Pulls the adapter off the bus (every request ends NoDevice) or plugs it in again, powered
  // up like a freshly connected adapter.
  void Unplug();
  void Plug();
  // Saves the chip into its image file now, if it changed; false with *error on failure.
  bool SaveImage(std::string* error);
  // Why the last save of the image failed; empty when it did not.
  std::string LastSaveError() const;
  std::string ImagePath() const { return m_config.imagePath; }
  const AdapterConfig& Config() const { return m_config; }
  // The adapter's simulated time in microseconds.
  Micros Now() const;
  // Real time that MICROS of the adapter's time take (realistic:SCALE multiplies them).
  std::chrono::nanoseconds RealDuration(double micros) const;

 private:
  friend class Interpreter;
  friend class SimDevice;
  friend struct AdapterControlHandlers;
  using SteadyClock = std::chrono::steady_clock;

  struct Pending {
    chipwright::transport::usb::Transfer* transfer = nullptr;
    SimDevice* owner = nullptr;
    SteadyClock::time_point deadline = SteadyClock::time_point::max();
  };
  struct Completion {
    chipwright::transport::usb::Transfer* transfer = nullptr;
    SimDevice* owner = nullptr;
  };
  struct CodeBlock {
    std::vector<uint8_t> payload;
    // Realistic timing: when the block is through the USB link.
    SteadyClock::time_point through{};
  };
  struct ResponseBlock {
    std::vector<uint8_t> bytes;
  };
  struct QueuedReport {
    uint8_t bytes[wire::kReportSize] = {};
    SteadyClock::time_point notBefore{};
  };

  // ---- USB side (SimDevice calls these) ----
  bool Submit(SimDevice* owner, chipwright::transport::usb::Transfer* transfer);
  void Cancel(SimDevice* owner, chipwright::transport::usb::Transfer* transfer);
  void AbortPipe(SimDevice* owner, uint8_t endpoint);
  void CloseDevice(SimDevice* owner);

  void HandleControlLocked(chipwright::transport::usb::Transfer* t);
  bool MemoryAreaLocked(uint8_t request, const uint8_t* setup, std::vector<uint8_t>** area,
                        std::size_t* offset);
  void AcceptCommandBlocksLocked(std::vector<Completion>* done);
  void ServiceLocked(std::vector<Completion>* done);
  void EndAllLocked(chipwright::transport::usb::TransferStatus status, std::vector<Completion>* done);
  void CompleteLocked(const Pending& p, chipwright::transport::usb::TransferStatus status, std::size_t length,
                      std::vector<Completion>* done);
  // Runs completions; the caller holds no lock.
  void Deliver(std::vector<Completion>* done);
  // Hands completions to the USB thread (cancels, aborted pipes, closes, unplugs).
  void HandOverLocked(std::vector<Completion>* done);
  void UsbThreadMain();

  // ---- Firmware side ----
  // The firmware's main loop: waits for a program, runs it, and so on until the adapter stops.
  void FirmwareMain();
  // Instant timing: runs the firmware fiber while it has been woken and is not running
  // elsewhere. The caller holds no lock.
  void RunFirmware();
  void ResetFirmwareLocked();
  void EndProgramLocked(uint8_t mode);
  void RaiseReportLocked(uint8_t events, uint16_t errorWord, std::unique_lock<std::mutex>& lock);
  bool WaitFirmwareLocked(std::unique_lock<std::mutex>& lock, SteadyClock::time_point until);
  // Waits until woken or UNTIL (max: no limit); may return early, so callers check again.
  void ParkFirmwareLocked(std::unique_lock<std::mutex>& lock, SteadyClock::time_point until);
  void WakeFirmwareLocked();
  std::size_t HeldCodeBlocksLocked() const;
  // Blocks waiting in the response buffer at or below which a firmware that found it full
  // goes on.
  std::size_t ResponseResumeLevel() const { return m_config.responseBlocks / 2; }
  std::vector<uint8_t> TakeBufferLocked();
  void GiveBufferLocked(std::vector<uint8_t> buffer);
  wire::DeviceStateValues DeviceStateLocked() const;
  wire::BufferStateValues BufferStateLocked() const;
  void UnplugLocked(std::vector<Completion>* done);
  void PowerCycleLocked();
  // A bulk block of BYTES that is ready to cross the USB link at FROM: when it is through.
  SteadyClock::time_point CarryOverUsbLocked(SteadyClock::time_point from, std::size_t bytes);
  void ScheduleSaveLocked(std::chrono::milliseconds delay);
  bool SaveImageNow(std::string* error);

  AdapterConfig m_config;
  // Held from the start until the stop of an adapter with an image file (shared with the
  // other adapters of this process on the same file).
  std::shared_ptr<platform::NamedLock> m_imageLock;
  bool LockImage(std::string* error);
  std::unique_ptr<Chip> m_chip;

  mutable std::mutex m_mutex;
  std::condition_variable m_usbWake;
  std::condition_variable m_firmwareWake;
  std::condition_variable m_closeWake;
  // Closes waiting for their device's completions (raised and lowered under the mutex).
  std::atomic<int> m_closers{0};

  bool m_started = false;
  // Flags read on every command sit on cache lines of their own, apart from counters that
  // other threads write.
  alignas(64) std::atomic<bool> m_quit{false};
  std::atomic<bool> m_present{true};
  std::thread m_usbThread;
  std::thread m_firmwareThread;
  // Instant timing: the firmware as a fiber instead of its thread (see the top of the file).
  // Its state and wake flag are kept under the mutex; only the thread that turns Parked into
  // Running resumes it.
  enum class FiberState : uint8_t { Parked, Running, Done };
  std::unique_ptr<platform::Fiber> m_firmwareFiber;
  FiberState m_fiberState = FiberState::Parked;
  bool m_fiberWakePending = false;
  std::condition_variable m_fiberStopped;  // a run of the fiber has ended

  std::deque<Pending> m_bulkOut, m_bulkIn, m_interrupt;
  // While Submit holds the lock, a wake of the firmware waits for its unlock.
  bool m_firmwareWakeDeferred = false;
  bool m_firmwareWakeDue = false;
  // The firmware waits for the host to take response blocks or reports: only then does
  // taking one wake it (it mostly waits for code instead).
  bool m_firmwareWaitsForRoom = false;
  std::vector<Completion> m_handOver;

  // Code buffer: blocks waiting, plus the one the interpreter reads (taken out of the queue).
  std::deque<CodeBlock> m_code;
  bool m_interpreterHoldsBlock = false;
  // Response buffer: finished blocks waiting for the host; m_inOffset bytes of the first
  // have been read by a bulk IN shorter than the block.
  std::deque<ResponseBlock> m_ready;
  std::size_t m_readyBytes = 0;
  std::size_t m_inOffset = 0;
  std::vector<uint8_t> m_lastMade;  // the block made before, for the stale-block fault
  std::deque<QueuedReport> m_reports;
  static constexpr std::size_t kReportQueueLimit = 256;
  std::vector<std::vector<uint8_t>> m_buffers;  // recycled block buffers
  static constexpr std::size_t kBufferPoolLimit = 64;

  // Firmware state.
  uint8_t m_mode = 0;           // 0: a block runs on arrival; 1: blocks wait for 0x02
  bool m_executeRequested = false;
  bool m_running = false;
  bool m_programEnded = false;
  bool m_starved = false;
  alignas(64) std::atomic<bool> m_abort{false};  // a reset or an unplug stops the program
  bool m_resetPending = false;  // reset status byte 0 stays 1 until the reset is done
  uint8_t m_lastStatus = 0;
  uint16_t m_programsRun = 0;
  std::atomic<int64_t> m_unplugAtCommand{-1};  // m_commandCount at which the adapter vanishes
  std::atomic<uint32_t> m_faultGeneration{0};
  alignas(64) std::atomic<uint16_t> m_commandNumber{0};  // written by the firmware only
  std::atomic<uint64_t> m_commandCount{0};               // commands executed since attach
  std::atomic<int64_t> m_virtualNow{0};                  // instant timing; firmware writes
  alignas(64) uint32_t m_afterHotFields = 0;
  uint32_t m_reportSequence = 0;
  std::atomic<uint16_t> m_pendingErrorWord{0};

  // Bus state the interpreter keeps between programs.
  uint8_t m_interface = 0;  // 0 SPI, 1 I2C
  bool m_supplyOn = false;
  uint8_t m_voltageCode = 0;
  bool m_pullups = false;
  uint32_t m_i2cHz = 100000;
  uint32_t m_spiHz = 1000000;
  uint8_t m_spiOptions = 1;
  uint16_t m_intervalUs = 0;
  bool m_spiSelected = false;
  uint8_t m_led = 0;
  std::array<uint8_t, 4> m_dioMode{};
  uint8_t m_dioOut = 0;
  uint16_t m_chattering = 0;
  std::array<uint8_t, 256> m_registers{};
  uint8_t m_i2cMasterAddress = 0;
  uint8_t m_spiSlaveSelect = 0;
  std::vector<uint8_t> m_slaveBuffer;

  // Memories of the vendor requests 0x81-0x86.
  std::vector<uint8_t> m_configMemory, m_cpuMemory, m_logicMemory;

  // Faults and their counters.
  FaultSettings m_faults;
  int64_t m_blocksSinceFault = 0, m_responsesSinceFault = 0, m_reportsSinceFault = 0;

  // Time.
  SteadyClock::time_point m_realBase;
  // Realistic timing: when the USB link has carried every block charged so far, command
  // blocks in and response blocks out.
  SteadyClock::time_point m_usbFreeAt{};

  // Image file saving.
  bool m_saveScheduled = false;
  SteadyClock::time_point m_saveAt{};
  // The time by which the USB thread looks at its queues again.
  SteadyClock::time_point m_usbWakeAt = SteadyClock::time_point::max();
  std::mutex m_saveMutex;
  std::string m_lastSaveError;

  AdapterStats m_stats;
  uint64_t m_commandCountAtReset = 0;
};

}  // namespace sim
