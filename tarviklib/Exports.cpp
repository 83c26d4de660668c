// SPDX-License-Identifier: MIT
// The 33 exports of tarvikapi, each mapped onto the commands of TarvikCommands.h.
#include <cstring>

#include "platform/BuildVersion.h"
#include "platform/VersionRecord.h"
#include "tarviklib/Library.h"
#include "tarviklib/TarvikCommands.h"
#include "tarviklib/include/tarvikapi.h"

extern "C" const platform::FileVersionRecord tarvik_file_version;

namespace {

using tarvik::Cdb;
using tarvik::Library;
using chipwright::transport::scsi::DataDirection;

Library& Lib() { return Library::Instance(); }

bool LengthFits(int32_t length) { return length >= 0 && length <= 0xFFFF; }

// A command whose data phase of length bytes goes out from sent or comes in to received,
// as direction says.
int32_t RunWithData(TARVIK_HANDLE handle, uint8_t opcode, DataDirection direction,
                    int32_t length, const uint8_t* sent, uint8_t* received) {
  const uint8_t* data = direction == DataDirection::Out ? sent : received;
  if (!LengthFits(length) || (length > 0 && !data)) return TARVIK_ERR_UNDEFINED;
  Cdb cdb(opcode, direction);
  cdb.DataLength(static_cast<uint16_t>(length));
  const auto size = static_cast<std::size_t>(length);
  if (direction == DataDirection::Out) return Lib().Run(handle, cdb, {sent, size});
  return Lib().Run(handle, cdb, {}, {received, size});
}
int32_t SendData(TARVIK_HANDLE handle, uint8_t opcode, int32_t length, const uint8_t* data) {
  return RunWithData(handle, opcode, DataDirection::Out, length, data, nullptr);
}
int32_t ReceiveData(TARVIK_HANDLE handle, uint8_t opcode, int32_t length, uint8_t* data) {
  return RunWithData(handle, opcode, DataDirection::In, length, nullptr, data);
}

int32_t RunValue(TARVIK_HANDLE handle, uint8_t opcode, int32_t value) {
  return Lib().Run(handle, Cdb(opcode).Byte2(static_cast<uint8_t>(value)));
}

int32_t ChangeMode(TARVIK_HANDLE handle, int32_t mode, int32_t value) {
  const int32_t result = Lib().Run(
      handle, Cdb(tarvik::kOpMode).Word2(static_cast<uint16_t>(value)).Byte4(static_cast<uint8_t>(mode)));
  if (result == 0) Lib().NoteModeChange(handle, mode);
  return result;
}

// Clock set, then the clock the adapter made, from its hardware information.
int32_t ActualClock(TARVIK_HANDLE handle, uint16_t* actual) {
  TARVIK_HW_INFO info;
  const int32_t result = tarvik_get_hw_info(handle, &info);
  if (result == 0 && actual) *actual = info.clockKhz;
  return result;
}

// Full-duplex SPI transfer in pieces of at most 255 bytes: a send phase and a receive phase
// per piece at the same offsets of both buffers; every send phase but the transfer's last
// keeps slave select asserted (with holdToEnd, the last one too).
int32_t SpiTransfer(TARVIK_HANDLE handle, int32_t flags, uint16_t length, const uint8_t* send,
                    uint8_t* receive, bool holdToEnd) {
  if (length > 0 && (!send || !receive)) return TARVIK_ERR_UNDEFINED;
  for (std::size_t offset = 0; offset < length;) {
    const std::size_t piece = std::min<std::size_t>(tarvik::kSpiPieceLength, length - offset);
    const bool last = offset + piece == length;
    const int32_t sendFlags = (last && !holdToEnd) ? flags : (flags | tarvik::kSpiHoldSelect);
    int32_t result = Lib().Run(handle,
                               tarvik::SpiSendCdb(static_cast<uint8_t>(sendFlags),
                                                  static_cast<uint16_t>(piece)),
                               {send + offset, piece});
    if (result != 0) return result;
    result = Lib().Run(handle, tarvik::SpiReceiveCdb(static_cast<uint16_t>(piece)), {},
                       {receive + offset, piece});
    if (result != 0) return result;
    offset += piece;
  }
  return 0;
}

}  // namespace

extern "C" {

TARVIK_API TARVIK_HANDLE tarvik_open(int32_t* result) {
  int32_t ignored;
  return Lib().Open(result ? result : &ignored);
}

TARVIK_API TARVIK_HANDLE tarvik_open_ex(int32_t lpt, int32_t* result) {
  int32_t ignored;
  return Lib().OpenNumber(lpt, result ? result : &ignored);
}

TARVIK_API int32_t tarvik_find_device(int32_t* count, int32_t* lptNumbers) {
  const std::vector<int> numbers = Lib().FindAdapters();
  if (count) *count = static_cast<int32_t>(numbers.size());
  if (lptNumbers) {
    for (std::size_t i = 0; i < numbers.size(); ++i) lptNumbers[i] = numbers[i];
  }
  return numbers.empty() ? TARVIK_ERR_NOT_CONNECTED : 0;
}

TARVIK_API int32_t tarvik_close(TARVIK_HANDLE handle) { return Lib().Close(handle); }

TARVIK_API int32_t tarvik_power_control(TARVIK_HANDLE handle, int32_t value) {
  // Off first, so that a change of voltage never reaches the part while it is supplied.
  const int32_t result = RunValue(handle, tarvik::kOpPower, 0);
  if (result != 0) return result;
  return RunValue(handle, tarvik::kOpPower, value);
}

TARVIK_API int32_t tarvik_get_fw_version(TARVIK_HANDLE handle, uint8_t* major, uint8_t* minor) {
  if (major) *major = 255;
  if (minor) *minor = 255;
  uint8_t answer[tarvik::kFirmwareVersionLength] = {};
  const int32_t result =
      ReceiveData(handle, tarvik::kOpFirmwareVersion, sizeof answer, answer);
  if (result != 0) return result;
  if (major) *major = answer[2];
  if (minor) *minor = answer[3];
  return 0;
}

TARVIK_API int32_t tarvik_get_dll_version(TARVIK_HANDLE, uint8_t* major, uint8_t* minor) {
  if (major) *major = 255;
  if (minor) *minor = 255;
  const platform::FileVersionRecord& record = tarvik_file_version;
  if (record.magic != platform::kFileVersionMagic) return TARVIK_ERR_UNDEFINED;
  // The product version as the version text "a, b, c, d" gives it.
  const std::string text = std::to_string(record.version[0]) + ", " +
                           std::to_string(record.version[1]) + ", " +
                           std::to_string(record.version[2]) + ", " +
                           std::to_string(record.version[3]);
  uint8_t a = 255, b = 255;
  if (!tarvik::ParseProductVersion(text, &a, &b)) return TARVIK_ERR_UNDEFINED;
  if (major) *major = a;
  if (minor) *minor = b;
  return 0;
}

TARVIK_API int32_t tarvik_get_hw_info(TARVIK_HANDLE handle, TARVIK_HW_INFO* info) {
  uint8_t answer[tarvik::kHardwareInfoLength] = {};
  const int32_t result =
      ReceiveData(handle, tarvik::kOpHardwareInfo, sizeof answer, answer);
  if (result != 0) return result;
  const tarvik::HardwareInfo parsed = tarvik::ParseHardwareInfo(answer);
  if (info) {
    std::memset(info, 0, sizeof *info);
    info->flags = parsed.flags;
    info->supplyOn = parsed.supplyOn;
    info->clockKhz = parsed.clockKhz;
    info->voltage = parsed.voltage;
  }
  return 0;
}

TARVIK_API int32_t tarvik_led_control(TARVIK_HANDLE handle, int32_t value) {
  return RunValue(handle, tarvik::kOpLed, value);
}

TARVIK_API int32_t tarvik_mode_change(TARVIK_HANDLE handle, int32_t mode, int32_t value) {
  if ((mode & 7) == 7) return TARVIK_ERR_I2C_CONFIG;
  if ((mode & 7) == 2) return TARVIK_ERR_SPI_CONFIG;
  return ChangeMode(handle, mode, value);
}

TARVIK_API int32_t tarvik_mode_change_ex(TARVIK_HANDLE handle, int32_t mode, int32_t value) {
  if ((mode & 7) == 7) return TARVIK_ERR_I2C_CONFIG;
  return ChangeMode(handle, mode, value);
}

TARVIK_API int32_t tarvik_gpo_read(TARVIK_HANDLE handle, uint8_t* value4) {
  return ReceiveData(handle, tarvik::kOpGpoRead, tarvik::kGpoLength, value4);
}

TARVIK_API int32_t tarvik_gpo_write(TARVIK_HANDLE handle, int32_t value) {
  return RunValue(handle, tarvik::kOpGpoWrite, value);
}

TARVIK_API int32_t tarvik_i2c_pullup(TARVIK_HANDLE handle, int32_t value) {
  return RunValue(handle, tarvik::kOpI2cPullup, value);
}

TARVIK_API int32_t tarvik_i2c_bus_reset(TARVIK_HANDLE handle) {
  return Lib().Run(handle, Cdb(tarvik::kOpI2cBusReset));
}

TARVIK_API int32_t tarvik_i2c_set_freq(TARVIK_HANDLE handle, int32_t mode) {
  return Lib().Run(handle, Cdb(tarvik::kOpI2cClock).Word2(tarvik::I2cClockOfMode(mode, mode)));
}

TARVIK_API int32_t tarvik_i2c_read_master(TARVIK_HANDLE handle, int32_t slave, int32_t flags,
                                          int32_t length, uint8_t* buffer) {
  if (!LengthFits(length) || (length > 0 && !buffer)) return TARVIK_ERR_UNDEFINED;
  const Cdb cdb = tarvik::I2cReadCdb(static_cast<uint16_t>(slave), static_cast<uint8_t>(flags),
                                     false, 0, static_cast<uint16_t>(length));
  return Lib().Run(handle, cdb, {}, {buffer, static_cast<std::size_t>(length)});
}

TARVIK_API int32_t tarvik_i2c_write_master(TARVIK_HANDLE handle, int32_t slave, int32_t flags,
                                           int32_t length, const uint8_t* data) {
  if (!LengthFits(length) || (length > 0 && !data)) return TARVIK_ERR_UNDEFINED;
  const Cdb cdb = tarvik::I2cWriteCdb(static_cast<uint16_t>(slave), static_cast<uint8_t>(flags),
                                      static_cast<uint16_t>(length));
  return Lib().Run(handle, cdb, {data, static_cast<std::size_t>(length)});
}

TARVIK_API int32_t tarvik_i2c_read_slave(TARVIK_HANDLE handle, int32_t deliveryMode,
                                         TARVIK_SLAVE_CALLBACK callback,
                                         const TARVIK_NOTIFY_TARGET* window) {
  Lib().StartSlaveReception(handle, true, deliveryMode, callback, window);
  return 0;
}

TARVIK_API int32_t tarvik_i2c_set_response_data(TARVIK_HANDLE handle, int32_t length,
                                                const uint8_t* data) {
  return SendData(handle, tarvik::kOpI2cResponseData, length, data);
}

TARVIK_API int32_t tarvik_spi_set_freq(TARVIK_HANDLE handle, int32_t mode, int32_t kHz,
                                       uint16_t* actual) {
  if (kHz <= 0 || kHz > 12000) return TARVIK_ERR_SPI_CLOCK;
  const int32_t result = Lib().Run(
      handle, Cdb(tarvik::kOpSpiClock).Word2(static_cast<uint16_t>(kHz)).Byte4(static_cast<uint8_t>(mode)));
  if (result != 0) {
    if (actual) *actual = 0xFFFF;
    return result;
  }
  return ActualClock(handle, actual);
}

TARVIK_API int32_t tarvik_spi_transmit_master(TARVIK_HANDLE handle, int32_t flags,
                                              uint16_t length, const uint8_t* send,
                                              uint8_t* receive) {
  return SpiTransfer(handle, flags, length, send, receive, false);
}

TARVIK_API int32_t tarvik_spi_transmit_slave(TARVIK_HANDLE handle, int32_t deliveryMode,
                                             TARVIK_SLAVE_CALLBACK callback,
                                             const TARVIK_NOTIFY_TARGET* window) {
  Lib().StartSlaveReception(handle, false, deliveryMode, callback, window);
  return 0;
}

TARVIK_API int32_t tarvik_spi_set_response_data(TARVIK_HANDLE handle, int32_t length,
                                                const uint8_t* data) {
  return SendData(handle, tarvik::kOpSpiResponseData, length, data);
}

TARVIK_API int32_t tarvik_eeprom_read(TARVIK_HANDLE handle, int32_t length, uint8_t* buffer) {
  return ReceiveData(handle, tarvik::kOpEepromRead, length, buffer);
}

TARVIK_API int32_t tarvik_eeprom_write(TARVIK_HANDLE handle, int32_t length,
                                       const uint8_t* buffer) {
  // The adapter's EEPROM write command: the same CDB as the read, data to the adapter.
  return SendData(handle, tarvik::kOpEepromWrite, length, buffer);
}

TARVIK_API int32_t tarvik_change_firmup_mode(TARVIK_HANDLE handle) {
  return Lib().Run(handle, Cdb(tarvik::kOpFirmwareUpdate));
}

TARVIK_API int32_t tarvik_debug_pic_read(TARVIK_HANDLE handle, int32_t reg, uint8_t* value2) {
  if (!value2) return TARVIK_ERR_UNDEFINED;
  Cdb cdb(tarvik::kOpDebugRead, DataDirection::In);
  cdb.Byte2(static_cast<uint8_t>(reg)).DataLength(tarvik::kDebugRegisterLength);
  return Lib().Run(handle, cdb, {}, {value2, tarvik::kDebugRegisterLength});
}

TARVIK_API int32_t tarvik_debug_pic_write(TARVIK_HANDLE handle, int32_t reg, int32_t value) {
  return Lib().Run(handle, Cdb(tarvik::kOpDebugWrite)
                               .Byte2(static_cast<uint8_t>(reg))
                               .Byte4(static_cast<uint8_t>(value)));
}

TARVIK_API int32_t tarvik_i2c_set_freq_ex(TARVIK_HANDLE handle, int32_t kHz, uint16_t* actual) {
  if (kHz < 47 || kHz > 1000) return TARVIK_ERR_I2C_CLOCK;
  constexpr int32_t kModeGivenClock = 255;
  const int32_t result = Lib().Run(
      handle, Cdb(tarvik::kOpI2cClock).Word2(tarvik::I2cClockOfMode(kModeGivenClock, kHz)));
  if (result != 0) return result;
  return ActualClock(handle, actual);
}

TARVIK_API int32_t tarvik_set_interval(TARVIK_HANDLE handle, int32_t interval) {
  TARVIK_HW_INFO info;
  const int32_t result = tarvik_get_hw_info(handle, &info);
  if (result != 0) return result;
  // No data moves, but the command is sent as one that reads.
  Cdb cdb(tarvik::kOpInterval, DataDirection::In);
  cdb.Word2(static_cast<uint16_t>(interval));
  return Lib().Run(handle, cdb);
}

TARVIK_API int32_t tarvik_i2c_read_master_ex(TARVIK_HANDLE handle, int32_t slave,
                                             int32_t registerAddress, int32_t flags,
                                             int32_t length, uint8_t* buffer) {
  if (!LengthFits(length) || (length > 0 && !buffer)) return TARVIK_ERR_UNDEFINED;
  const Cdb cdb = tarvik::I2cReadCdb(static_cast<uint16_t>(slave), static_cast<uint8_t>(flags),
                                     true, static_cast<uint16_t>(registerAddress),
                                     static_cast<uint16_t>(length));
  return Lib().Run(handle, cdb, {}, {buffer, static_cast<std::size_t>(length)});
}

TARVIK_API int32_t tarvik_spi_transmit_master_hold_ss(TARVIK_HANDLE handle, int32_t flags,
                                                      uint16_t length, const uint8_t* send,
                                                      uint8_t* receive) {
  return SpiTransfer(handle, flags, length, send, receive, true);
}

}  // extern "C"
