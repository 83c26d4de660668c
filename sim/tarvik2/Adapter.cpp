#include "sim/tarvik2/Adapter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/ByteOrder.h"
#include "sim/tarvik2/Interpreter.h"

namespace sim {

using tarvik2::usb::DeviceInfo;
using tarvik2::usb::EndpointType;
using tarvik2::usb::Transfer;
using tarvik2::usb::TransferStatus;

namespace {

constexpr std::size_t kConfigMemorySize = 4096;
constexpr std::size_t kCpuMemorySize = 65536;
constexpr uint32_t kCpuMemoryBase = 0x20000000;
constexpr std::size_t kLogicMemorySize = 1024;
constexpr std::size_t kSlaveBufferSize = 65536;
constexpr auto kModeZeroSaveDelay = std::chrono::milliseconds(250);
constexpr auto kUsbActiveSpell = std::chrono::milliseconds(100);
constexpr auto kUsbHeartbeat = std::chrono::milliseconds(5);
constexpr auto kSpinTime = std::chrono::microseconds(60);

// Polls a condition for a short while without sleeping; true as soon as it holds.
template <class Condition>
bool SpinUntil(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + kSpinTime;
  do {
    for (int i = 0; i < 64; ++i) {
      if (condition()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (std::chrono::steady_clock::now() < end);
  return condition();
}

}  // namespace

// An opened adapter as the library holds it.
class SimDevice : public tarvik2::usb::Device {
 public:
  SimDevice(std::shared_ptr<Adapter> adapter, DeviceInfo info)
      : m_adapter(std::move(adapter)), m_info(std::move(info)) {}
  ~SimDevice() override { m_adapter->CloseDevice(this); }

  const DeviceInfo& Info() const override { return m_info; }
  bool Submit(Transfer* transfer) override { return m_adapter->Submit(this, transfer); }
  void Cancel(Transfer* transfer) override { m_adapter->Cancel(this, transfer); }
  void AbortPipe(uint8_t endpoint) override { m_adapter->AbortPipe(this, endpoint); }
  bool ClearHalt(uint8_t) override { return m_adapter->Present(); }
  bool ResetPort() override { return m_adapter->Present(); }
  bool ScsiPassThroughDataIn(const uint8_t*, std::size_t, uint8_t*, std::size_t*,
                             std::string* reason) override {
    if (reason) *reason = "the simulated adapter has no SCSI pass-through";
    return false;
  }

  // Requests submitted and not yet completed; guarded by the adapter's mutex.
  int m_outstanding = 0;

 private:
  std::shared_ptr<Adapter> m_adapter;
  DeviceInfo m_info;
};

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
  }
  m_realBase = SteadyClock::now();
  m_interface = m_config.powerOnInterface >= 0
                    ? static_cast<uint8_t>(m_config.powerOnInterface)
                    : (m_chip && m_chip->Bus() == BusKind::I2c ? 1 : 0);
}

Adapter::~Adapter() { Shutdown(); }

bool Adapter::Start(std::string* error) {
  if (m_chip && !m_config.imagePath.empty()) {
    std::string contents, readError;
    struct stat info;
    const bool exists = ::stat(m_config.imagePath.c_str(), &info) == 0;
    if (exists && !platform::ReadWholeFile(m_config.imagePath, &contents, &readError)) {
      // A file that is there but cannot be read must not be replaced by an erased chip.
      if (error) {
        *error = "adapter '" + m_config.serial + "': image '" + m_config.imagePath +
                 "' cannot be read: " + readError;
      }
      return false;
    }
    if (exists) {
      auto& memory = m_chip->Memory();
      if (contents.size() != memory.size()) {
        if (error) {
          *error = "adapter '" + m_config.serial + "': image '" + m_config.imagePath + "' holds " +
                   std::to_string(contents.size()) + " bytes, the chip " +
                   std::to_string(memory.size());
        }
        return false;
      }
      std::memcpy(memory.data(), contents.data(), memory.size());
    }
    // A missing file is created on the first save.
  }
  if (m_chip && m_config.externalSupply && m_chip->VoltageInRange(m_config.externalVolts)) {
    m_chip->PowerUp(0);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_started = true;
  m_usbThread = std::thread([this] { UsbThreadMain(); });
  m_firmwareThread = std::thread([this] { FirmwareThreadMain(); });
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
  std::vector<Completion> late;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    late.swap(m_handOver);
  }
  Deliver(&done);
  Deliver(&late);
  SaveImageNow(nullptr);
}

DeviceInfo Adapter::Info() const {
  DeviceInfo info;
  info.path = "sim:" + m_config.serial;
  info.serialNumber = m_config.serial;
  info.vendorId = m_config.vendorId;
  info.productId = m_config.updateMode ? m_config.updateProductId : m_config.productId;
  info.busNumber = 1;
  // A simulated adapter has no position on a real bus; tools number such devices themselves.
  info.deviceAddress = 0;
  info.updateMode = m_config.updateMode;
  return info;
}

bool Adapter::Present() const { return m_present && !m_quit; }

std::unique_ptr<tarvik2::usb::Device> Adapter::Open() {
  if (!Present()) return nullptr;
  return std::make_unique<SimDevice>(shared_from_this(), Info());
}

Micros Adapter::Now() const {
  if (!m_config.realistic) return m_virtualNow.load(std::memory_order_relaxed);
  auto real = std::chrono::duration<double, std::micro>(SteadyClock::now() - m_realBase).count();
  double scale = m_config.timeScale > 0 ? m_config.timeScale : 1.0;
  return static_cast<Micros>(real / scale);
}

// ---------------------------------------------------------------------------------------
// USB side

bool Adapter::Submit(SimDevice* owner, Transfer* t) {
  if (!t) return false;
  std::vector<Completion> done;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_started) return false;
  Pending p;
  p.transfer = t;
  p.owner = owner;
  t->actualLength = 0;
  t->status = TransferStatus::Error;
  const bool in = (t->endpoint & tarvik2::usb::kEndpointDirectionIn) != 0;
  std::deque<Pending>* queue = nullptr;
  switch (t->type) {
    case EndpointType::Control:
      if (t->endpoint != tarvik2::usb::kEndpointControl) return false;
      break;
    case EndpointType::Bulk:
      if (t->endpoint == tarvik2::usb::kEndpointBulkOut) queue = &m_bulkOut;
      else if (t->endpoint == tarvik2::usb::kEndpointBulkIn) queue = &m_bulkIn;
      else return false;
      break;
    case EndpointType::Interrupt:
      if (t->endpoint != tarvik2::usb::kEndpointInterrupt || !in) return false;
      queue = &m_interrupt;
      break;
  }
  owner->m_outstanding++;
  if (!m_present) {
    CompleteLocked(p, TransferStatus::NoDevice, 0, &done);
    HandOverLocked(&done);
    return true;
  }
  if (!queue) {
    HandleControlLocked(t);
    done.push_back(Completion{t, owner});
    HandOverLocked(&done);
    return true;
  }
  if (t->timeoutMs != 0) {
    p.deadline = SteadyClock::now() + std::chrono::milliseconds(t->timeoutMs);
  }
  queue->push_back(p);
  ServiceLocked(&done);
  if (!done.empty()) HandOverLocked(&done);
  if (p.deadline < m_usbWakeAt) m_usbWake.notify_one();
  return true;
}

void Adapter::Cancel(SimDevice* owner, Transfer* t) {
  std::vector<Completion> done;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto* queue : {&m_bulkOut, &m_bulkIn, &m_interrupt}) {
    for (auto it = queue->begin(); it != queue->end(); ++it) {
      if (it->transfer == t && it->owner == owner) {
        Pending p = *it;
        queue->erase(it);
        m_stats.transfersCancelled++;
        CompleteLocked(p, TransferStatus::Cancelled, 0, &done);
        HandOverLocked(&done);
        return;
      }
    }
  }
}

void Adapter::AbortPipe(SimDevice* owner, uint8_t endpoint) {
  std::vector<Completion> done;
  std::lock_guard<std::mutex> lock(m_mutex);
  std::deque<Pending>* queue = endpoint == tarvik2::usb::kEndpointBulkOut  ? &m_bulkOut
                               : endpoint == tarvik2::usb::kEndpointBulkIn ? &m_bulkIn
                               : endpoint == tarvik2::usb::kEndpointInterrupt ? &m_interrupt
                                                                               : nullptr;
  if (!queue) return;
  for (auto it = queue->begin(); it != queue->end();) {
    if (it->owner == owner) {
      m_stats.transfersCancelled++;
      CompleteLocked(*it, TransferStatus::Cancelled, 0, &done);
      it = queue->erase(it);
    } else {
      ++it;
    }
  }
  if (!done.empty()) HandOverLocked(&done);
}

void Adapter::CloseDevice(SimDevice* owner) {
  std::vector<Completion> done;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (auto* queue : {&m_bulkOut, &m_bulkIn, &m_interrupt}) {
    for (auto it = queue->begin(); it != queue->end();) {
      if (it->owner == owner) {
        CompleteLocked(*it, TransferStatus::Cancelled, 0, &done);
        it = queue->erase(it);
      } else {
        ++it;
      }
    }
  }
  if (m_started) {
    HandOverLocked(&done);
    m_closeWake.wait(lock, [&] { return owner->m_outstanding == 0; });
    return;
  }
  // The USB thread is gone: run what is left here.
  for (auto it = m_handOver.begin(); it != m_handOver.end();) {
    if (it->owner == owner) {
      done.push_back(*it);
      it = m_handOver.erase(it);
    } else {
      ++it;
    }
  }
  lock.unlock();
  Deliver(&done);
}

void Adapter::CompleteLocked(const Pending& p, TransferStatus status, std::size_t length,
                             std::vector<Completion>* done) {
  p.transfer->status = status;
  p.transfer->actualLength = length;
  if (status == TransferStatus::TimedOut) m_stats.transfersTimedOut++;
  done->push_back(Completion{p.transfer, p.owner});
}

void Adapter::HandOverLocked(std::vector<Completion>* done) {
  if (done->empty()) return;
  m_handOver.insert(m_handOver.end(), done->begin(), done->end());
  done->clear();
  m_usbEvents.fetch_add(1, std::memory_order_release);
  m_usbWake.notify_one();
}

void Adapter::Deliver(std::vector<Completion>* done) {
  if (done->empty()) return;
  for (const Completion& c : *done) {
    if (c.transfer->onComplete) c.transfer->onComplete(*c.transfer);
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Completion& c : *done) c.owner->m_outstanding--;
  }
  m_closeWake.notify_all();
  done->clear();
}

void Adapter::EndAllLocked(TransferStatus status, std::vector<Completion>* done) {
  for (auto* queue : {&m_bulkOut, &m_bulkIn, &m_interrupt}) {
    for (const Pending& p : *queue) CompleteLocked(p, status, 0, done);
    queue->clear();
  }
}

void Adapter::UsbThreadMain() {
  std::unique_lock<std::mutex> lock(m_mutex);
  std::vector<Completion> done;
  auto lastActivity = SteadyClock::now();
  while (!m_quit) {
    if (!m_handOver.empty()) {
      lastActivity = SteadyClock::now();
      done.swap(m_handOver);
      lock.unlock();
      Deliver(&done);
      lock.lock();
      continue;
    }
    auto now = SteadyClock::now();
    auto next = SteadyClock::time_point::max();
    for (auto* queue : {&m_bulkOut, &m_bulkIn, &m_interrupt}) {
      for (auto it = queue->begin(); it != queue->end();) {
        if (it->deadline <= now) {
          CompleteLocked(*it, TransferStatus::TimedOut, 0, &done);
          it = queue->erase(it);
        } else {
          next = std::min(next, it->deadline);
          ++it;
        }
      }
    }
    ServiceLocked(&done);
    if (!m_interrupt.empty() && !m_reports.empty() && m_reports.front().notBefore > now) {
      next = std::min(next, m_reports.front().notBefore);
    }
    if (m_saveScheduled) {
      if (m_saveAt <= now && !m_running) {
        m_saveScheduled = false;
        lock.unlock();
        SaveImageNow(nullptr);
        lock.lock();
        continue;
      }
      next = std::min(next, m_saveAt);
    }
    if (!done.empty()) {
      lastActivity = now;
      lock.unlock();
      Deliver(&done);
      lock.lock();
      continue;
    }
    // Shortly after activity the thread wakes on its own now and then, so that the host's
    // next request with a time-out needs no wake-up call; idle, it sleeps until called.
    if (next == SteadyClock::time_point::max() && now - lastActivity < kUsbActiveSpell) {
      next = now + kUsbHeartbeat;
    }
    m_usbWakeAt = next;
    const uint64_t seen = m_usbEvents.load(std::memory_order_acquire);
    lock.unlock();
    bool changed = SpinUntil([&] {
      return m_usbEvents.load(std::memory_order_acquire) != seen || m_quit;
    });
    lock.lock();
    if (!changed && m_usbEvents.load(std::memory_order_acquire) == seen && !m_quit) {
      if (next == SteadyClock::time_point::max()) {
        m_usbWake.wait(lock);
      } else {
        m_usbWake.wait_until(lock, next);
      }
    }
    m_usbWakeAt = SteadyClock::time_point::max();
  }
}

std::vector<uint8_t> Adapter::TakeBufferLocked() {
  if (m_buffers.empty()) return {};
  std::vector<uint8_t> b = std::move(m_buffers.back());
  m_buffers.pop_back();
  return b;
}

void Adapter::GiveBufferLocked(std::vector<uint8_t> buffer) {
  // Blocks are recycled so that streaming megabytes does not churn the allocator.
  if (m_buffers.size() < kBufferPoolLimit && buffer.capacity() >= wire::kResponseBlockSize) {
    buffer.clear();
    m_buffers.push_back(std::move(buffer));
  }
}

std::size_t Adapter::HeldCodeBlocksLocked() const {
  return m_code.size() + (m_interpreterHoldsBlock ? 1 : 0);
}

void Adapter::AcceptCommandBlocksLocked(std::vector<Completion>* done) {
  while (!m_bulkOut.empty() && HeldCodeBlocksLocked() < m_config.codeBlocks && m_present) {
    Pending p = m_bulkOut.front();
    m_bulkOut.pop_front();
    const uint8_t* bytes = p.transfer->buffer;
    std::size_t length = p.transfer->length;
    // A transfer longer than one block carries several blocks back to back.
    for (std::size_t offset = 0; offset < length; offset += wire::kCommandBlockSize) {
      std::size_t chunk = std::min(length - offset, wire::kCommandBlockSize);
      const uint8_t* block = bytes + offset;
      uint16_t errorWord = 0;
      std::size_t payload = 0;
      if (chunk < wire::command_block::kHeaderSize) {
        errorWord = wire::EW_PACKET_SIZE;
      } else if (block[wire::command_block::kMark] != wire::kCommandBlockMark) {
        errorWord = wire::EW_HEADER_INVALID;
      } else {
        payload = platform::LoadBe16(block + wire::command_block::kPayloadLength);
        if (payload > chunk - wire::command_block::kHeaderSize) errorWord = wire::EW_PACKET_SIZE;
      }
      m_stats.blocksOut++;
      if (errorWord != 0) {
        // The block is dropped; a running program stops at its next command, an idle
        // adapter says so at once.
        m_pendingErrorWord = static_cast<uint16_t>(m_pendingErrorWord | errorWord);
        if (!m_running) {
          QueuedReport r;
          wire::ReportValues v;
          v.events = wire::report::kProgramEnded;
          v.errorWord = m_pendingErrorWord;
          v.sequence = ++m_reportSequence;
          v.commandNumber = m_commandNumber;
          wire::EncodeReport(v, r.bytes);
          m_pendingErrorWord = 0;
          m_reports.push_back(r);
          m_stats.reportsRaised++;
        }
      } else if (payload > 0) {
        CodeBlock cb;
        cb.payload = TakeBufferLocked();
        cb.payload.assign(block + wire::command_block::kHeaderSize,
                          block + wire::command_block::kHeaderSize + payload);
        m_code.push_back(std::move(cb));
      }
    }
    CompleteLocked(p, TransferStatus::Completed, length, done);
    m_blocksSinceFault++;
    WakeFirmwareLocked();
    if (m_faults.unplugAfterBlocks > 0 && m_blocksSinceFault >= m_faults.unplugAfterBlocks) {
      UnplugLocked(done);
      return;
    }
  }
}

void Adapter::ServiceLocked(std::vector<Completion>* done) {
  if (!m_present) return;
  AcceptCommandBlocksLocked(done);
  while (!m_bulkIn.empty() && !m_ready.empty()) {
    Pending p = m_bulkIn.front();
    m_bulkIn.pop_front();
    ResponseBlock& block = m_ready.front();
    std::size_t left = block.bytes.size() - m_inOffset;
    std::size_t n = std::min(left, p.transfer->length);
    if (n > 0) std::memcpy(p.transfer->buffer, block.bytes.data() + m_inOffset, n);
    m_inOffset += n;
    if (m_inOffset >= block.bytes.size()) {
      m_readyBytes -= block.bytes.size();
      GiveBufferLocked(std::move(block.bytes));
      m_ready.pop_front();
      m_inOffset = 0;
      m_stats.blocksIn++;
      WakeFirmwareLocked();
    }
    CompleteLocked(p, TransferStatus::Completed, n, done);
  }
  auto now = SteadyClock::now();
  while (!m_interrupt.empty() && !m_reports.empty() && m_reports.front().notBefore <= now) {
    Pending p = m_interrupt.front();
    m_interrupt.pop_front();
    std::size_t n = std::min(p.transfer->length, wire::kReportSize);
    std::memcpy(p.transfer->buffer, m_reports.front().bytes, n);
    m_reports.pop_front();
    m_stats.reportsDelivered++;
    WakeFirmwareLocked();
    // A buffer shorter than the report overflows, as on a real interrupt pipe.
    CompleteLocked(p, n < wire::kReportSize ? TransferStatus::Error : TransferStatus::Completed,
                   n, done);
  }
}

// ---------------------------------------------------------------------------------------
// Vendor control requests

wire::DeviceStateValues Adapter::DeviceStateLocked() const {
  wire::DeviceStateValues v;
  v.running = m_running;
  v.starved = m_starved;
  v.codeFull = HeldCodeBlocksLocked() >= m_config.codeBlocks;
  v.responseWaiting = !m_ready.empty();
  v.ended = m_programEnded;
  v.supplyOn = m_supplyOn;
  v.storedMode = m_mode == 1;
  v.interface = m_interface;
  v.lastStatus = m_lastStatus;
  v.codeBlocks = static_cast<uint8_t>(std::min<std::size_t>(HeldCodeBlocksLocked(), 255));
  v.programsRun = m_programsRun;
  v.commandNumber = m_commandNumber;
  return v;
}

wire::BufferStateValues Adapter::BufferStateLocked() const {
  wire::BufferStateValues v;
  v.codeFree16 = wire::FreeSixteenths(HeldCodeBlocksLocked(), m_config.codeBlocks);
  v.responseFree16 = wire::FreeSixteenths(m_readyBytes - m_inOffset,
                                          m_config.responseBlocks * wire::kResponseBlockSize);
  v.codeBlocks = static_cast<uint16_t>(HeldCodeBlocksLocked());
  v.responseBlocks = static_cast<uint16_t>(m_ready.size());
  return v;
}

bool Adapter::MemoryAreaLocked(uint8_t request, const uint8_t* setup, std::vector<uint8_t>** area,
                               std::size_t* offset) {
  const uint16_t value = platform::LoadLe16(setup + wire::setup::kValue);
  const uint16_t index = platform::LoadLe16(setup + wire::setup::kIndex);
  const uint16_t length = platform::LoadLe16(setup + wire::setup::kLength);
  uint64_t address = value;
  switch (request) {
    case wire::REQ_READ_CONFIG_MEMORY:
    case wire::REQ_WRITE_CONFIG_MEMORY:
      *area = &m_configMemory;
      break;
    case wire::REQ_READ_CPU_MEMORY:
    case wire::REQ_WRITE_CPU_MEMORY: {
      // The 32-bit address travels most significant byte first in setup bytes 2-5.
      uint32_t full = platform::LoadBe32(setup + wire::setup::kValue);
      (void)index;
      if (full < kCpuMemoryBase) return false;
      address = full - kCpuMemoryBase;
      *area = &m_cpuMemory;
      break;
    }
    default:
      *area = &m_logicMemory;
      break;
  }
  if (address + length > (*area)->size()) return false;
  *offset = static_cast<std::size_t>(address);
  return true;
}

void Adapter::HandleControlLocked(Transfer* t) {
  const uint8_t* setup = t->setup;
  const uint8_t type = setup[wire::setup::kRequestType];
  const uint8_t request = setup[wire::setup::kRequest];
  const uint16_t value = platform::LoadLe16(setup + wire::setup::kValue);
  m_stats.controlRequests[request]++;
  auto reply = [&](const uint8_t* data, std::size_t size) {
    std::size_t n = std::min(size, t->length);
    if (n > 0 && t->buffer) std::memcpy(t->buffer, data, n);
    t->status = TransferStatus::Completed;
    t->actualLength = n;
  };
  auto accept = [&]() {
    t->status = TransferStatus::Completed;
    t->actualLength = t->length;
  };
  auto stall = [&]() {
    t->status = TransferStatus::Stall;
    t->actualLength = 0;
  };
  const bool toHost = (type & 0x80) != 0;
  if ((type & 0x60) != 0x40) return stall();  // vendor requests only
  switch (request) {
    case wire::REQ_RESET_CODE: {
      if (toHost) return stall();
      m_stats.resets++;
      m_code.clear();
      m_ready.clear();
      m_readyBytes = 0;
      m_inOffset = 0;
      m_reports.clear();
      m_executeRequested = false;
      m_pendingErrorWord = 0;
      if (m_running) {
        m_abort = true;
        m_resetPending = true;
        WakeFirmwareLocked();
      } else {
        ResetFirmwareLocked();
      }
      return accept();
    }
    case wire::REQ_EXECUTE_CODE: {
      if (toHost || t->length < 1 || !t->buffer) return stall();
      if (t->buffer[0] == wire::kExecuteStart && !m_running) {
        m_executeRequested = true;
        WakeFirmwareLocked();
      }
      return accept();
    }
    case wire::REQ_SET_MODE:
      if (toHost) return stall();
      m_mode = (value & 0xFF) != 0 ? 1 : 0;
      WakeFirmwareLocked();
      return accept();
    case wire::REQ_DEVICE_STATE: {
      if (!toHost) return stall();
      uint8_t record[wire::kDeviceStateSize];
      wire::EncodeDeviceState(DeviceStateLocked(), record);
      return reply(record, sizeof record);
    }
    case wire::REQ_BUFFER_STATE: {
      if (!toHost) return stall();
      uint8_t record[wire::kBufferStateSize];
      wire::EncodeBufferState(BufferStateLocked(), record);
      return reply(record, sizeof record);
    }
    case wire::REQ_REGISTER_VALUES: {
      if (!toHost) return stall();
      return reply(m_registers.data(), wire::kRegisterValuesSize);
    }
    case wire::REQ_HARDWARE_STATE: {
      if (!toHost) return stall();
      namespace h = wire::hardware_state;
      uint8_t record[wire::kHardwareStateSize] = {};
      record[h::kSupplyOn] = m_supplyOn ? 1 : 0;
      record[h::kVoltageCode] = m_voltageCode;
      record[h::kInterface] = m_interface;
      record[h::kPullups] = m_pullups ? 1 : 0;
      platform::StoreBe32(record + h::kSpiHertz, m_spiHz);
      platform::StoreBe32(record + h::kI2cHertz, m_i2cHz);
      record[h::kChipPresent] = m_chip ? 1 : 0;
      return reply(record, sizeof record);
    }
    case wire::REQ_FIRMWARE_VERSION: {
      if (!toHost) return stall();
      uint8_t record[wire::kFirmwareVersionSize] = {};
      std::memcpy(record + wire::firmware_version::kVersion, wire::kFirmwareVersion,
                  sizeof wire::kFirmwareVersion);
      static const char kText[] = "SIMULATED";
      std::memcpy(record + wire::firmware_version::kText, kText, sizeof kText - 1);
      return reply(record, sizeof record);
    }
    case wire::REQ_OVER_TICK: {
      if (!toHost) return stall();
      uint8_t record[wire::kOverTickSize] = {};
      platform::StoreBe32(record + wire::over_tick::kMilliseconds,
                          static_cast<uint32_t>(Now() / 1000));
      platform::StoreBe32(record + wire::over_tick::kCommands,
                          static_cast<uint32_t>(m_commandCount.load()));
      platform::StoreBe32(record + wire::over_tick::kPrograms,
                          static_cast<uint32_t>(m_stats.programsEnded));
      return reply(record, sizeof record);
    }
    case wire::REQ_SERIAL_TEXT: {
      if (!toHost) return stall();
      uint8_t record[wire::kSerialTextSize];
      wire::EncodeSerialText(m_config.serial.c_str(), record);
      return reply(record, sizeof record);
    }
    case wire::REQ_RESET_STATUS: {
      if (!toHost) return stall();
      uint8_t record[wire::kResetStatusSize] = {};
      record[wire::reset_status::kPending] = m_resetPending ? 1 : 0;
      return reply(record, sizeof record);
    }
    case wire::REQ_READ_CONFIG_MEMORY:
    case wire::REQ_READ_CPU_MEMORY:
    case wire::REQ_READ_LOGIC_MEMORY:
    case wire::REQ_WRITE_CONFIG_MEMORY:
    case wire::REQ_WRITE_CPU_MEMORY:
    case wire::REQ_WRITE_LOGIC_MEMORY: {
      const bool read = request == wire::REQ_READ_CONFIG_MEMORY ||
                        request == wire::REQ_READ_CPU_MEMORY ||
                        request == wire::REQ_READ_LOGIC_MEMORY;
      if (read != toHost) return stall();
      std::vector<uint8_t>* area = nullptr;
      std::size_t offset = 0;
      if (!MemoryAreaLocked(request, setup, &area, &offset)) return stall();
      std::size_t n = std::min<std::size_t>(t->length, platform::LoadLe16(setup + wire::setup::kLength));
      if (read) {
        if (n > 0 && t->buffer) std::memcpy(t->buffer, area->data() + offset, n);
      } else if (n > 0 && t->buffer) {
        std::memcpy(area->data() + offset, t->buffer, n);
      }
      t->status = TransferStatus::Completed;
      t->actualLength = n;
      return;
    }
    default:
      return stall();
  }
}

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
  if (!m_chip) return false;
  std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
  const auto& memory = m_chip->Memory();
  if (static_cast<uint64_t>(address) + length > memory.size()) return false;
  out->assign(memory.begin() + address, memory.begin() + address + length);
  return true;
}

bool Adapter::WriteChip(uint32_t address, const std::vector<uint8_t>& data) {
  if (!m_chip) return false;
  std::lock_guard<std::mutex> chipLock(m_chip->Mutex());
  auto& memory = m_chip->Memory();
  if (static_cast<uint64_t>(address) + data.size() > memory.size()) return false;
  std::copy(data.begin(), data.end(), memory.begin() + address);
  m_chip->MarkDirty();
  return true;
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
