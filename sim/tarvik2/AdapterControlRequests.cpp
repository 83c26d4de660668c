// SPDX-License-Identifier: MIT
#include "sim/tarvik2/AdapterInternal.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteOrder.h"

namespace sim {

using chipwright::transport::usb::Transfer;
using chipwright::transport::usb::TransferStatus;

namespace {

constexpr uint32_t kCpuMemoryBase = 0x20000000;

}  // namespace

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

// One vendor control request being answered, with the three ways it can end.
struct VendorRequestCall {
  Transfer* t;
  const uint8_t* setup;
  uint8_t request;
  uint16_t value;

  void Reply(const uint8_t* data, std::size_t size) const {
    std::size_t n = std::min(size, t->in.size());
    if (n > 0) std::memcpy(t->in.data(), data, n);
    t->status = TransferStatus::Completed;
    t->actualLength = n;
  }
  void Accept() const {
    t->status = TransferStatus::Completed;
    t->actualLength = t->Length();
  }
  void Stall() const {
    t->status = TransferStatus::Stall;
    t->actualLength = 0;
  }
};

// The handlers of the vendor requests, by request code. They run under the adapter's mutex,
// after the request's direction has been checked against the table.
struct AdapterControlHandlers {
  static void ResetCode(Adapter& a, const VendorRequestCall& call) {
    a.m_stats.resets++;
    a.m_code.clear();
    a.m_ready.clear();
    a.m_readyBytes = 0;
    a.m_inOffset = 0;
    a.m_reports.clear();
    a.m_executeRequested = false;
    a.m_pendingErrorWord = 0;
    if (a.m_running) {
      a.m_abort = true;
      a.m_resetPending = true;
      a.WakeFirmwareLocked();
    } else {
      a.ResetFirmwareLocked();
    }
    call.Accept();
  }

  static void ExecuteCode(Adapter& a, const VendorRequestCall& call) {
    const Transfer* t = call.t;
    if (t->out.empty()) return call.Stall();
    if (t->out[0] == wire::kExecuteStart && !a.m_running) {
      a.m_executeRequested = true;
      a.WakeFirmwareLocked();
    }
    call.Accept();
  }

  static void SetMode(Adapter& a, const VendorRequestCall& call) {
    a.m_mode = (call.value & 0xFF) != 0 ? 1 : 0;
    a.WakeFirmwareLocked();
    call.Accept();
  }

  static void DeviceState(Adapter& a, const VendorRequestCall& call) {
    uint8_t record[wire::kDeviceStateSize];
    wire::EncodeDeviceState(a.DeviceStateLocked(), record);
    call.Reply(record, sizeof record);
  }

  static void BufferState(Adapter& a, const VendorRequestCall& call) {
    uint8_t record[wire::kBufferStateSize];
    wire::EncodeBufferState(a.BufferStateLocked(), record);
    call.Reply(record, sizeof record);
  }

  static void RegisterValues(Adapter& a, const VendorRequestCall& call) {
    call.Reply(a.m_registers.data(), wire::kRegisterValuesSize);
  }

  static void HardwareState(Adapter& a, const VendorRequestCall& call) {
    namespace h = wire::hardware_state;
    uint8_t record[wire::kHardwareStateSize] = {};
    record[h::kSupplyOn] = a.m_supplyOn ? 1 : 0;
    record[h::kVoltageCode] = a.m_voltageCode;
    record[h::kInterface] = a.m_interface;
    record[h::kPullups] = a.m_pullups ? 1 : 0;
    platform::StoreBe32(record + h::kSpiHertz, a.m_spiHz);
    platform::StoreBe32(record + h::kI2cHertz, a.m_i2cHz);
    record[h::kChipPresent] = a.m_chip ? 1 : 0;
    call.Reply(record, sizeof record);
  }

  static void FirmwareVersion(Adapter&, const VendorRequestCall& call) {
    uint8_t record[wire::kFirmwareVersionSize] = {};
    std::memcpy(record + wire::firmware_version::kVersion, wire::kFirmwareVersion,
                sizeof wire::kFirmwareVersion);
    static const char kText[] = "SIMULATED";
    std::memcpy(record + wire::firmware_version::kText, kText, sizeof kText - 1);
    call.Reply(record, sizeof record);
  }

  static void OverTick(Adapter& a, const VendorRequestCall& call) {
    uint8_t record[wire::kOverTickSize] = {};
    platform::StoreBe32(record + wire::over_tick::kMilliseconds,
                        static_cast<uint32_t>(a.Now() / 1000));
    platform::StoreBe32(record + wire::over_tick::kCommands,
                        static_cast<uint32_t>(a.m_commandCount.load()));
    platform::StoreBe32(record + wire::over_tick::kPrograms,
                        static_cast<uint32_t>(a.m_stats.programsEnded));
    call.Reply(record, sizeof record);
  }

  static void SerialText(Adapter& a, const VendorRequestCall& call) {
    uint8_t record[wire::kSerialTextSize];
    wire::EncodeSerialText(a.m_config.serial.c_str(), record);
    call.Reply(record, sizeof record);
  }

  static void ResetStatus(Adapter& a, const VendorRequestCall& call) {
    uint8_t record[wire::kResetStatusSize] = {};
    record[wire::reset_status::kPending] = a.m_resetPending ? 1 : 0;
    call.Reply(record, sizeof record);
  }

  // The configuration, processor and logic memories, read (to the host) or written.
  static void MemoryTransfer(Adapter& a, const VendorRequestCall& call, bool read) {
    Transfer* t = call.t;
    std::vector<uint8_t>* area = nullptr;
    std::size_t offset = 0;
    if (!a.MemoryAreaLocked(call.request, call.setup, &area, &offset)) return call.Stall();
    std::size_t n = std::min<std::size_t>(t->Length(), platform::LoadLe16(call.setup + wire::setup::kLength));
    if (read) {
      if (n > 0) std::memcpy(t->in.data(), area->data() + offset, n);
    } else if (n > 0) {
      std::memcpy(area->data() + offset, t->out.data(), n);
    }
    t->status = TransferStatus::Completed;
    t->actualLength = n;
  }
  static void ReadMemory(Adapter& a, const VendorRequestCall& call) { MemoryTransfer(a, call, true); }
  static void WriteMemory(Adapter& a, const VendorRequestCall& call) { MemoryTransfer(a, call, false); }
};

namespace {

struct ControlVerb {
  uint8_t request;
  bool toHost;  // the direction the request must have; the other one stalls
  void (*handle)(Adapter& adapter, const VendorRequestCall& call);
};

using H = AdapterControlHandlers;
constexpr ControlVerb kControlVerbs[] = {
    {wire::REQ_RESET_CODE, false, H::ResetCode},
    {wire::REQ_EXECUTE_CODE, false, H::ExecuteCode},
    {wire::REQ_SET_MODE, false, H::SetMode},
    {wire::REQ_DEVICE_STATE, true, H::DeviceState},
    {wire::REQ_BUFFER_STATE, true, H::BufferState},
    {wire::REQ_REGISTER_VALUES, true, H::RegisterValues},
    {wire::REQ_HARDWARE_STATE, true, H::HardwareState},
    {wire::REQ_FIRMWARE_VERSION, true, H::FirmwareVersion},
    {wire::REQ_OVER_TICK, true, H::OverTick},
    {wire::REQ_SERIAL_TEXT, true, H::SerialText},
    {wire::REQ_RESET_STATUS, true, H::ResetStatus},
    {wire::REQ_READ_CONFIG_MEMORY, true, H::ReadMemory},
    {wire::REQ_READ_CPU_MEMORY, true, H::ReadMemory},
    {wire::REQ_READ_LOGIC_MEMORY, true, H::ReadMemory},
    {wire::REQ_WRITE_CONFIG_MEMORY, false, H::WriteMemory},
    {wire::REQ_WRITE_CPU_MEMORY, false, H::WriteMemory},
    {wire::REQ_WRITE_LOGIC_MEMORY, false, H::WriteMemory},
};

}  // namespace

void Adapter::HandleControlLocked(Transfer* t) {
  const uint8_t* setup = t->setup;
  const uint8_t type = setup[wire::setup::kRequestType];
  const uint8_t request = setup[wire::setup::kRequest];
  const VendorRequestCall call{t, setup, request, platform::LoadLe16(setup + wire::setup::kValue)};
  m_stats.controlRequests[request]++;
  if ((type & 0x60) != 0x40) return call.Stall();  // vendor requests only
  const bool toHost = (type & 0x80) != 0;
  for (const ControlVerb& verb : kControlVerbs) {
    if (verb.request != request) continue;
    if (verb.toHost != toHost) return call.Stall();
    return verb.handle(*this, call);
  }
  call.Stall();
}

}  // namespace sim
