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

}  // namespace sim
