// SPDX-License-Identifier: MIT
// The process-wide state of libKORTARVIK2 and the operations of its exports.
//
// Units 0-255 address adapters by device ordinal: the position of an adapter among the
// normal-mode adapters that the transport lists at the moment a unit is opened. Unit 0 is
// always ordinal 0; units 1-255 are bound at load to the adapters whose serial suffix equals
// the suffix of their "UnitID%03d" setting. An adapter is opened only while a transfer uses
// it: every transfer sweeps idle units before it opens its own and after it ends.
//
// Locks: tableLock guards the unit table (ordinals, unit locks, the units left open idle) and
// is held only around sweeps and bookkeeping, never during a USB wait; each unit's own lock
// guards its handle and busy counts around its opens (with their retry pauses), so that the
// transfers of different units never wait for each other; apiLock serialises the tarvik2_
// operations process-wide (the Rs transfers do not take it). A unit's lock is never taken
// before tableLock.
//
// The exports of KORTARVIK2.h forward to Library::Instance(); tests and tools may also make
// their own instances over a transport of their choice.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/NamedLock.h"
#include "platform/UserSettings.h"
#include "tarvik2lib/Event.h"
#include "tarvik2lib/include/KORTARVIK2.h"
#include "transport/UsbTransport.h"
#include "wire/Tarvik2Wire.h"

namespace tarvik2 {

namespace usb = chipwright::transport::usb;

// The library reads and writes adapter bytes by the host's one wire-format definition.
namespace wire = chipwright::wire;

inline constexpr int kUnitCount = 256;
// Device ordinal of a unit that addresses no adapter.
inline constexpr uint8_t kNoAdapter = 0xFF;

// What a unit's adapter is being used for; a unit's adapter stays open while any count is
// non-zero.
enum class BusyKind : uint8_t { Control = 0, Bulk = 1, Interrupt = 2, PassThrough = 3 };
inline constexpr std::size_t kBusyKinds = 4;

// The waits a cancel function can end early.
enum class WaitKind : uint8_t { BulkOut = 0, BulkIn = 1, Interrupt = 2 };
inline constexpr std::size_t kWaitKinds = 3;

// Results of the Rs transfers.
enum TransferResult : int32_t {
  kTransferOk = TARVIK2_OK,
  kNoAdapterResult = TARVIK2_E_NO_ADAPTER,
  kUpdateInterfaceFailed = TARVIK2_E_UPDATE_INTERFACE,
  kControlFailed = TARVIK2_E_CONTROL,
  kBulkWriteFailed = TARVIK2_E_BULK_WRITE,
  kReadFailed = TARVIK2_E_BULK_READ,
  kReportFailed = TARVIK2_E_REPORT,
};

// Results of tarvik2_lock.
enum LockResult : int32_t {
  kLockTaken = TARVIK2_LOCK_TAKEN,
  kLockHeld = TARVIK2_LOCK_HELD,
  kLockCannotCreate = TARVIK2_LOCK_CANNOT_CREATE,
  kLockNoAdapter = TARVIK2_LOCK_NO_ADAPTER,
  kLockInUse = TARVIK2_LOCK_IN_USE,
};

// tarvik2_reset_code: the reset was not confirmed within the wait.
inline constexpr int32_t kResetNotConfirmed = TARVIK2_RESET_NOT_CONFIRMED;

// Time-outs of the transfers, in milliseconds.
inline constexpr int64_t kControlTimeoutMs = 10000;
inline constexpr int64_t kBulkWriteTimeoutMs = 10000;
inline constexpr int64_t kBulkReadTimeoutMs = 3000000;
inline constexpr int64_t kReportTimeoutMs = 10000;
inline constexpr int64_t kInterruptTimeoutMs = 10000;
// Longest polls of the buffer state: for the response data a report has announced, which is
// there at once on a sound adapter; and for the code buffer to empty, which waits for the
// adapter to take the code queued behind a command that may run as long as a response may
// take.
inline constexpr int64_t kResponseStateTimeoutMs = kControlTimeoutMs;
inline constexpr int64_t kCodeStateTimeoutMs = kBulkReadTimeoutMs;
// Attempts of AcquireUnit with retries: the first and then this many after a pause each.
inline constexpr int kOpenRetries = 11;
inline constexpr int kOpenRetryPauseMs = 100;
// The adapter's response buffer holds at most this many blocks, so at most this many can be
// left over from commands before an exchange's own. An adapter that sends more blocks that
// answer other commands is not answering the exchange's, and the read ends with a failure.
inline constexpr int kMostStaleBlocks = wire::buffer_state::kWhollyFree;

class Library {
 public:
  // Binds the units over transport (null: no adapters at all), as at load.
  Library(platform::UserSettings settings, std::unique_ptr<usb::Transport> transport);
  // Unload: ends the background threads, closes every adapter and releases the unit locks.
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The process-wide instance, made on first use from the user's settings file.
  static Library& Instance();

  // ---- Units, lock and serial number ----
  int32_t Init(TARVIK2_NOTIFY_CALLBACK callback, void* context);
  int32_t Lock(uint8_t unit);
  int32_t Unlock(uint8_t unit);
  int32_t GetSerial(uint8_t unit, uint16_t size, char* buffer);
  // The 24-byte serial text of the unit's adapter into buffer (may be null), with the
  // fallback for an adapter held by another process. 0 or the failed request's result.
  int32_t ReadSerialText(uint8_t unit, uint8_t* buffer);

  // ---- Raw transfers ----
  int32_t ControlTransfer(uint8_t unit, uint8_t requestType, uint8_t request, uint16_t value,
                          uint16_t index, uint16_t length, void* data);
  int32_t BulkTransfer2(uint8_t unit, const void* out, int32_t outLength, void* in,
                        int32_t inLength);
  int32_t BulkTransfer(uint8_t unit, const void* out, int32_t outLength, void* in,
                       int32_t inLength);
  // timeoutMs < 0 waits without limit. withTimeOutResults: the results of
  // RsInterruptTransferTimeOut (-8 on a time-out, pipe cleaned after a short report);
  // otherwise those of RsInterruptTransfer (-5 on a time-out).
  int32_t InterruptTransfer(uint8_t unit, void* buffer, int32_t length, int64_t timeoutMs,
                            bool withTimeOutResults);
  int32_t CancelWait(uint8_t unit, WaitKind kind);
  int32_t SptiExecDataIn(uint8_t unit, const void* cdb, uint8_t cdbLength, void* data,
                         int32_t* length);
  int32_t DfuControlTransfer(uint8_t unit, uint8_t requestType, uint8_t request, uint16_t value,
                             uint16_t index, uint16_t length, void* data);
  int32_t DfuBusReset(uint8_t unit);

  // ---- Vendor control requests, each under apiLock ----
  // A request from the device into a zeroed buffer of length bytes; the first copyLength
  // bytes are copied to out (when given) whatever the result.
  int32_t VendorRequestIn(uint8_t unit, uint8_t request, uint16_t value, uint16_t index,
                          uint16_t length, void* out, std::size_t copyLength);
  // A request to the device with length bytes of data (a zeroed buffer when data is null).
  int32_t VendorRequestOut(uint8_t unit, uint8_t request, uint16_t value, uint16_t index,
                           uint16_t length, const void* data);
  int32_t ResetCode(uint8_t unit, int32_t waitMs);

  // ---- Command exchanges of the command exports (CommandExchange.cpp); the caller holds
  // apiLock for the whole export ----
  // One library command block out and its response block (responseLength bytes, zeroed
  // first) in, through the bulk exchange that follows the reports. The result: the
  // exchange's failure, else 1 when the response block lacks its mark, else the status of
  // the first response.
  int32_t CommandExchange(uint8_t unit, const std::vector<uint8_t>& block, uint8_t* response,
                          std::size_t responseLength);
  // A command packet of any number of blocks out and a response of any number of blocks in
  // (response zeroed first, filled block after block as the adapter sends them), the writes
  // and reads interleaved as the adapter's reports ask for them, until the program has
  // ended. 0 or a transfer failure (-1, -4, -5, -8); the response's statuses are the
  // caller's to read.
  int32_t ChunkedExchange(uint8_t unit, const std::vector<uint8_t>& packet, uint8_t* response,
                          std::size_t responseLength);
  // The SPI exports' name for the same exchange.
  int32_t ChunkedTransmission(uint8_t unit, const std::vector<uint8_t>& packet,
                              uint8_t* response, std::size_t responseLength) {
    return ChunkedExchange(unit, packet, response, responseLength);
  }

  // ---- Interrupt monitor (InterruptMonitor.cpp) ----
  // 0 = started (or the pending alert notified); TARVIK2_E_MONITOR_RUNNING.
  int32_t StartInterrupt(uint8_t unit);
  // Ends the unit's monitor, waiting up to 10 s for it. Always 0.
  int32_t StopInterrupt(uint8_t unit);
  // min(length, 32) bytes of the last report a monitor received; -1 without buffer.
  int32_t GetInterrupt(void* buffer, uint8_t length);
  // Ends every monitor and waits for their threads (unload).
  void StopAllMonitors();
  // How long an exchange on the unit waits for the reports it follows while none comes:
  // the control time-out while the unit's monitor runs (it may have taken them), else the
  // bulk read time-out.
  int64_t ReportWaitLimitMs(uint8_t unit) const;
  // The notification a report asks for, 0 for none (the monitor then ends silently).
  static intptr_t MonitorNotification(const uint8_t report[wire::report::kSize]);

  // ---- State shared with the command exports ----
  std::mutex& ApiLock() { return m_apiLock; }
  std::atomic<uint32_t>& BlockNumber() { return m_blockNumber; }
  std::atomic<bool>& EndAlert() { return m_endAlert; }
  // Calls the callback registered with tarvik2_init, if any.
  void Notify(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // ---- Inspection and re-binding (tests, tools, the simulator control export) ----
  uint8_t DeviceOrdinal(uint8_t unit);
  // True while the unit's adapter is open.
  bool UnitOpen(uint8_t unit);
  // Transport enumerations made so far.
  uint64_t EnumerationCount() const { return m_enumerations.load(); }
  // Attempts to open a unit's adapter (one per try of AcquireUnit and its retries).
  uint64_t OpenAttempts() const { return m_openAttempts.load(); }
  // Background threads started so far (the polling of tarvik2_reset_code).
  uint64_t BackgroundThreadsStarted() const { return m_backgroundStarted.load(); }
  const char* TransportName();
  bool UsesSimulator();
  // Puts a new transport below the library (the old one goes once its last adapter is
  // closed) and binds the units again as at load.
  void ReplaceTransport(std::unique_ptr<usb::Transport> transport);
  // Binds the units again as at load, over the present adapters.
  void RebindUnits();
  const platform::UserSettings& Settings() const { return m_settings; }

  // The frame of a transfer and the registration of its cancellable waits (UnitUse.h).
  class UnitUse;
  class WaitRegistration;

 private:
  struct UnitSlot {
    // Guards device and busy.
    std::mutex useMutex;
    std::shared_ptr<usb::Device> device;
    std::array<uint32_t, kBusyKinds> busy{};
    // Written under tableLock, read by the transfers without it.
    std::atomic<uint8_t> deviceOrdinal{kNoAdapter};
    // The serial number of the adapter the unit was bound to at load, written under
    // tableLock and useMutex: the unit opens that adapter wherever it is listed now, so that
    // an adapter that goes away fails its own unit alone. Empty: the unit opens whatever
    // adapter is at its ordinal at the moment (no unit ids configured, or no serial).
    std::string boundSerial;
    // Completion events of the waits in progress, for the cancel functions.
    std::mutex waitMutex;
    std::array<std::shared_ptr<Event>, kWaitKinds> waits;
  };


  // Closes the adapters of the units left open with no transfer using them. The caller holds
  // neither tableLock nor a unit's lock.
  void SweepIdleHandles();
  // Puts a unit whose transfer left its adapter open on the sweep's list.
  void ListIdleOpen(uint8_t unit);
  static bool Idle(const UnitSlot& slot);
  // Caller holds the unit's useMutex.
  std::shared_ptr<usb::Device> AcquireUnit(uint8_t unit, bool withRetries);
  std::shared_ptr<usb::Device> OpenDeviceByOrdinal(uint8_t ordinal, bool updateMode,
                                                   bool* listed = nullptr);
  // Opens the unit's adapter in normal mode: the one with the unit's bound serial, else the
  // one at its ordinal. *serial (when given) = the opened adapter's serial number, or, when
  // none opened, the bound serial. Caller holds the unit's useMutex.
  std::shared_ptr<usb::Device> OpenUnitAdapter(uint8_t unit, std::string* serial = nullptr);
  std::shared_ptr<usb::Transport> CurrentTransport();
  void BindUnits();
  // The name of the cross-process lock of an adapter: by its serial number, which every
  // process sees the same whatever the order of the adapters; by its ordinal where no serial
  // can be read.
  static std::string UnitLockName(const std::string& serial, uint8_t ordinal);
  void StartBackground(std::function<void()> work);
  void JoinBackground(bool all);

  // One bulk IN of a response block into buffer (zeroed first), registered for the cancel
  // function; count = the bytes received. 0 or kReadFailed.
  int32_t ReadResponseBlock(usb::Device& device, uint8_t unit, uint8_t* buffer,
                            std::size_t length, std::size_t* count);
  // Parts of the bulk exchange with reports.
  struct ReportReader;
  // Repeats request 0x42 until byte byteIndex of the buffer state is wholly free
  // (untilMarked) or is not. 0; the result of a request that failed; or kControlFailed, with
  // *timedOut set when given, once the byte has not come round within timeoutMs (an adapter whose state
  // never changes would otherwise hold the exchange for ever).
  int32_t PollBufferState(uint8_t unit, std::size_t byteIndex, bool untilMarked,
                          int64_t timeoutMs, bool* timedOut = nullptr);

  platform::UserSettings m_settings;

  std::mutex m_transportMutex;
  std::shared_ptr<usb::Transport> m_transport;

  std::mutex m_tableLock;
  std::array<UnitSlot, kUnitCount> m_slots;
  // Units whose adapter a transfer left open (guarded by tableLock), and whether there are
  // any, so that a sweep with nothing to close takes no lock at all.
  std::vector<uint8_t> m_idleOpen;
  std::atomic<bool> m_idleOpenListed{false};
  std::array<std::unique_ptr<platform::NamedLock>, kUnitCount> m_unitLocks;
  // Units of the simulator locked by this process (their lock never leaves it).
  std::array<bool, kUnitCount> m_simulatedHolds{};

  std::mutex m_apiLock;
  std::atomic<uint32_t> m_blockNumber{1};
  std::atomic<bool> m_endAlert{false};
  std::atomic<uint64_t> m_enumerations{0};
  std::atomic<uint64_t> m_openAttempts{0};
  std::atomic<uint64_t> m_backgroundStarted{0};

  struct MonitorSlot {
    std::mutex mutex;  // guards thread and stop
    std::thread thread;
    std::shared_ptr<Event> stop;
    std::atomic<bool> running{false};
    Event started;
  };
  std::array<MonitorSlot, kUnitCount> m_monitors;
  void RunMonitor(uint8_t unit, std::shared_ptr<Event> stop);
  std::mutex m_lastReportMutex;
  uint8_t m_lastReport[wire::report::kSize] = {};

  std::mutex m_notifyMutex;
  TARVIK2_NOTIFY_CALLBACK m_notifyCallback = nullptr;
  void* m_notifyContext = nullptr;

  struct Background {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex m_backgroundMutex;
  std::list<Background> m_background;
};

}  // namespace tarvik2
