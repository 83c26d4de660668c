// SPDX-License-Identifier: MIT
// The plain C exports of libKORTARVIK2.so. Each takes the unit from the low byte of its first
// argument and forwards to the process-wide Library; no exception leaves the library.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "tarvik2lib/ExportGuard.h"
#include "tarvik2lib/Library.h"
#include "tarvik2lib/SimulatorControl.h"
#include "tarvik2lib/include/KORTARVIK2.h"
#include "wire/Tarvik2Wire.h"

using tarvik2::Library;
namespace wire = chipwright::wire;

namespace {

using tarvik2::Guarded;
using tarvik2::Low8;
using tarvik2::Unit;

uint16_t Low16(int32_t value) { return static_cast<uint16_t>(value & 0xFFFF); }

Library& Lib() { return Library::Instance(); }

int32_t ReadRecord(int32_t unit, uint8_t request, uint16_t length, void* out) {
  return Guarded(tarvik2::kControlFailed, [&] {
    return Lib().VendorRequestIn(Unit(unit), request, 0, 0, length, out, length);
  });
}

int32_t ReadMemory(int32_t unit, uint8_t request, uint16_t value, uint16_t index, int32_t length,
                   void* out) {
  return Guarded(tarvik2::kControlFailed, [&] {
    return Lib().VendorRequestIn(Unit(unit), request, value, index, Low16(length), out,
                                 Low16(length));
  });
}

int32_t WriteMemory(int32_t unit, uint8_t request, uint16_t value, uint16_t index,
                    int32_t length, const void* data) {
  return Guarded(tarvik2::kControlFailed, [&] {
    // Sending made-up bytes in place of missing data would write them into the adapter.
    if (!data && Low16(length) > 0) return static_cast<int32_t>(tarvik2::kControlFailed);
    return Lib().VendorRequestOut(Unit(unit), request, value, index, Low16(length), data);
  });
}

}  // namespace

extern "C" {

// ---- Units, lock and serial number ----

TARVIK2_API int32_t tarvik2_init(TARVIK2_NOTIFY_CALLBACK callback, void* context) {
  return Guarded(0, [&] { return Lib().Init(callback, context); });
}

TARVIK2_API int32_t tarvik2_lock(int32_t unit) {
  return Guarded(tarvik2::kLockCannotCreate, [&] { return Lib().Lock(Unit(unit)); });
}

TARVIK2_API int32_t tarvik2_unlock(int32_t unit) {
  return Guarded(1, [&] { return Lib().Unlock(Unit(unit)); });
}

TARVIK2_API int32_t tarvik2_get_serial(int32_t unit, int32_t bufferSize, char* buffer) {
  return Guarded(-1, [&] { return Lib().GetSerial(Unit(unit), Low16(bufferSize), buffer); });
}

// ---- Raw USB transfers ----

TARVIK2_API int32_t RsControlTransfer(int32_t unit, int32_t requestType, int32_t request,
                                      int32_t value, int32_t index, int32_t length, void* data) {
  return Guarded(tarvik2::kControlFailed, [&] {
    return Lib().ControlTransfer(Unit(unit), Low8(requestType), Low8(request), Low16(value),
                                 Low16(index), Low16(length), data);
  });
}

TARVIK2_API int32_t RsBulkTransfer2(int32_t unit, const void* out, int32_t outLength, void* in,
                                    int32_t inLength) {
  return Guarded(tarvik2::kReadFailed, [&] {
    return Lib().BulkTransfer2(Unit(unit), out, outLength, in, inLength);
  });
}

TARVIK2_API int32_t RsBulkTransfer(int32_t unit, const void* out, int32_t outLength, void* in,
                                   int32_t inLength) {
  return Guarded(tarvik2::kReadFailed, [&] {
    return Lib().BulkTransfer(Unit(unit), out, outLength, in, inLength);
  });
}

TARVIK2_API int32_t RsInterruptTransferTimeOut(int32_t unit, void* buffer, int32_t length,
                                               int32_t timeoutMs) {
  return Guarded(tarvik2::kReportFailed, [&] {
    return Lib().InterruptTransfer(Unit(unit), buffer, length, timeoutMs, true);
  });
}

TARVIK2_API int32_t RsInterruptTransfer(int32_t unit, void* buffer, int32_t length) {
  return Guarded(tarvik2::kReadFailed, [&] {
    return Lib().InterruptTransfer(Unit(unit), buffer, length, tarvik2::kInterruptTimeoutMs,
                                   false);
  });
}

TARVIK2_API int32_t RsBulkOutCancel(int32_t unit) {
  return Guarded(0, [&] { return Lib().CancelWait(Unit(unit), tarvik2::WaitKind::BulkOut); });
}

TARVIK2_API int32_t RsBulkInCancel(int32_t unit) {
  return Guarded(0, [&] { return Lib().CancelWait(Unit(unit), tarvik2::WaitKind::BulkIn); });
}

TARVIK2_API int32_t RsInterruptCancel(int32_t unit) {
  return Guarded(0, [&] { return Lib().CancelWait(Unit(unit), tarvik2::WaitKind::Interrupt); });
}

TARVIK2_API int32_t RsSpti_ExecDataIn(int32_t unit, const void* cdb, int32_t cdbLength,
                                      void* data, int32_t* length) {
  return Guarded(0, [&] {
    return Lib().SptiExecDataIn(Unit(unit), cdb, Low8(cdbLength), data, length);
  });
}

TARVIK2_API int32_t RsDFUControlTransfer(int32_t unit, int32_t requestType, int32_t request,
                                         int32_t value, int32_t index, int32_t length,
                                         void* data) {
  return Guarded(tarvik2::kControlFailed, [&] {
    return Lib().DfuControlTransfer(Unit(unit), Low8(requestType), Low8(request), Low16(value),
                                    Low16(index), Low16(length), data);
  });
}

TARVIK2_API int32_t RsDFUBusReset(int32_t unit) {
  return Guarded(tarvik2::kControlFailed, [&] { return Lib().DfuBusReset(Unit(unit)); });
}

// ---- Vendor control requests ----

TARVIK2_API int32_t tarvik2_reset_code(int32_t unit, int32_t waitMs) {
  return Guarded(tarvik2::kControlFailed, [&] { return Lib().ResetCode(Unit(unit), waitMs); });
}

TARVIK2_API int32_t tarvik2_execute_code(int32_t unit, const void* record16) {
  return WriteMemory(unit, wire::REQ_EXECUTE_CODE, 0, 0, wire::execute_record::kSize,
                     record16);
}

TARVIK2_API int32_t tarvik2_set_mode(int32_t unit, int32_t mode) {
  return Guarded(tarvik2::kControlFailed, [&] {
    return Lib().VendorRequestOut(Unit(unit), wire::REQ_SET_MODE, Low8(mode), 0, 0, nullptr);
  });
}

TARVIK2_API int32_t tarvik2_get_state_device(int32_t unit, void* out8) {
  return ReadRecord(unit, wire::REQ_GET_STATE_DEVICE, wire::device_state::kSize, out8);
}

TARVIK2_API int32_t tarvik2_get_buffer_size(int32_t unit, void* out8) {
  return ReadRecord(unit, wire::REQ_GET_BUFFER_SIZE, wire::buffer_state::kSize, out8);
}

TARVIK2_API int32_t tarvik2_get_regist_value(int32_t unit, void* out24) {
  return ReadRecord(unit, wire::REQ_GET_REGIST_VALUE, wire::register_values::kSize, out24);
}

TARVIK2_API int32_t tarvik2_get_state_hw(int32_t unit, void* out16) {
  return ReadRecord(unit, wire::REQ_GET_STATE_HW, wire::hardware_state::kSize, out16);
}

TARVIK2_API int32_t tarvik2_get_version_fw(int32_t unit, void* out16) {
  return ReadRecord(unit, wire::REQ_GET_VERSION_FW, wire::firmware_version::kSize, out16);
}

TARVIK2_API int32_t tarvik2_get_over_tick(int32_t unit, void* out48) {
  return ReadRecord(unit, wire::REQ_GET_OVER_TICK, wire::over_tick::kSize, out48);
}

TARVIK2_API int32_t tarvik2_get_reset_status(int32_t unit, uint8_t* out1) {
  return Guarded(tarvik2::kControlFailed, [&] {
    return Lib().VendorRequestIn(Unit(unit), wire::REQ_GET_RESET_STATUS, 0, 0,
                                 wire::reset_status::kSize, out1, 1);
  });
}

TARVIK2_API int32_t tarvik2_read_eeprom(int32_t unit, int32_t address, int32_t length,
                                        void* out) {
  return ReadMemory(unit, wire::REQ_READ_EEPROM, Low16(address), 0, length, out);
}

TARVIK2_API int32_t tarvik2_write_eeprom(int32_t unit, int32_t address, int32_t length,
                                         const void* data) {
  return WriteMemory(unit, wire::REQ_WRITE_EEPROM, Low16(address), 0, length, data);
}

TARVIK2_API int32_t tarvik2_read_cpu_memory(int32_t unit, uint32_t address, int32_t length,
                                            void* out) {
  wire::AddressWords words = wire::CpuMemoryAddressWords(address);
  return ReadMemory(unit, wire::REQ_READ_CPU_MEMORY, words.value, words.index, length, out);
}

TARVIK2_API int32_t tarvik2_write_cpu_memory(int32_t unit, uint32_t address, int32_t length,
                                             const void* data) {
  wire::AddressWords words = wire::CpuMemoryAddressWords(address);
  return WriteMemory(unit, wire::REQ_WRITE_CPU_MEMORY, words.value, words.index, length, data);
}

TARVIK2_API int32_t tarvik2_read_pld(int32_t unit, int32_t address, int32_t length, void* out) {
  return ReadMemory(unit, wire::REQ_READ_PLD, Low16(address), 0, length, out);
}

TARVIK2_API int32_t tarvik2_write_pld(int32_t unit, int32_t address, int32_t length,
                                      const void* data) {
  return WriteMemory(unit, wire::REQ_WRITE_PLD, Low16(address), 0, length, data);
}

// ---- Simulator control ----

TARVIK2_API int32_t tarvik2_sim_control(const char* request, char* reply, int32_t replySize) {
  return Guarded(-1, [&] {
    if (!request) return -1;
    std::string answer = tarvik2::HandleSimulatorControl(Lib(), request);
    if (reply && replySize > 0) {
      std::size_t room = static_cast<std::size_t>(replySize) - 1;
      std::size_t count = answer.size() < room ? answer.size() : room;
      std::memcpy(reply, answer.data(), count);
      reply[count] = '\0';
    }
    return static_cast<int32_t>(answer.size() > INT32_MAX ? INT32_MAX : answer.size());
  });
}

}  // extern "C"
