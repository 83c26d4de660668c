// SPDX-License-Identifier: MIT
// Result codes: the one signed integer in which every operation reports its outcome.
// 0 is success, negative values are the codes below with fixed messages, positive values
// are operating-system error numbers passed through by a library.
#pragma once

#include <cstdint>
#include <string>

namespace chipwright {

using ResultCode = int32_t;

enum : ResultCode {
  RC_SUCCESS = 0,
  RC_LIBRARY_LOAD = -1,
  RC_DRIVER_LOAD = -2,
  RC_CALL_FAILED = -3,
  RC_LIBRARY_INCOMPATIBLE = -4,
  RC_DEVICE_UNSUPPORTED = -5,
  RC_COMM_ERROR = -6,
  RC_OPEN_FAILED = -7,
  RC_CLOSE_FAILED = -8,
  RC_INVALID_HANDLE = -9,
  RC_CONFIG_ERROR = -10,
  RC_TIMEOUT = -11,
  RC_OUT_OF_RANGE = -12,
  RC_DEVICE_NOT_FOUND = -20,
  RC_DEVICE_NOT_CONNECTED = -21,
  RC_DEVICE_ALREADY_OPEN = -22,
  RC_I2C_BUS_UNAVAILABLE = -100,
  RC_I2C_BUS_INVALID = -101,
  RC_I2C_READ_ERROR = -102,
  RC_I2C_WRITE_ERROR = -103,
  RC_I2C_CONFIG_INVALID = -104,
  RC_I2C_TIMEOUT = -105,
  RC_I2C_DATA_LOST = -106,
  RC_I2C_BUS_ALREADY_FREE = -107,
  RC_I2C_WRITE_COLLISION = -108,
  RC_I2C_READ_OVERFLOW = -109,
  RC_I2C_NO_ACK = -110,
  RC_I2C_OUT_OF_RANGE = -111,
  RC_SPI_BUS_UNAVAILABLE = -200,
  RC_SPI_BUS_INVALID = -201,
  RC_SPI_WRITE_ERROR = -202,
  RC_SPI_READ_ERROR = -203,
  RC_SPI_CONFIG_INVALID = -204,
  RC_SPI_TIMEOUT = -205,
  RC_SPI_DATA_LOST = -206,
  RC_SPI_WRITE_OVERFLOW = -207,
  RC_SPI_OUT_OF_RANGE = -208,
  RC_SPI_NO_CHIP_ERASE = -209,
  RC_PORT_UNAVAILABLE = -300,
  RC_UNDEFINED = -400,
  RC_PARAMETER_ERROR = -500,
  RC_PACKET_COMMAND_NUMBER = -501,
  RC_PACKET_REQUEST_NUMBER = -502,
  RC_PACKET_SEQUENCE_NUMBER = -503,
  RC_BRANCH_UNPAIRED = -504,
  RC_BRANCH_NESTING = -505,
  RC_COMMAND_NOT_IN_MODE = -506,
  RC_PACKET_TOO_SHORT = -507,
  RC_LINK_ERROR = -600,
  RC_LINK_ERROR_601 = -601,
  RC_LINK_ERROR_602 = -602,
  RC_LINK_RECEIVE_TIMEOUT = -603,
  RC_LINK_ERROR_604 = -604,
  RC_LINK_RECEIVE_TIMEOUT_605 = -605,
  RC_LINK_BUFFER_OVERFLOW = -606,
  RC_USB_HEADER_INVALID = -607,
  RC_USB_PACKET_NUMBER = -608,
  RC_USB_SEND_TIMEOUT = -609,
  RC_USB_PACKET_SIZE = -610,
  RC_USB_RECEIVE_TIMEOUT = -611,
  RC_I2C_NO_POWER = -700,
  RC_I2C_COMM_ERROR = -701,
  RC_SPI_NO_DUALQUAD_INST = -800,
  RC_SPI_NO_QUAD_ENABLE = -801,
  RC_SPI_STATUS_ERROR = -802,
  RC_SPI_COMM_TIMEOUT = -803,
  RC_SPI_NO_POWER = -804,
  RC_SPI_PARAMETER = -805,
  RC_DEVICE_LOCKED = -900,
  RC_LOCK_FAILED = -901,
  RC_DEVICE_MISSING = -902,
  RC_DEVICE_BUSY = -903,
  RC_CANCELLED = -990,
  RC_NO_SECTOR = -991,
  RC_SECTOR_RANGE_INVALID = -992,
};

// The message of a code of the table, or nullptr when the code is not in it.
const char* FindResultMessage(ResultCode code);
// The text the user sees for a code: the table's message, the operating-system notice for
// positive codes, or the undefined-error message for codes outside the table.
std::string ResultCodeMessage(ResultCode code);
// The whole text of the result-code box: "KOR-TARVIK エラー: %d\n\n%s".
std::string FormatResultCodeBox(ResultCode code);
// The text of the operating-system error box for an error number (errno here).
std::string FormatOsErrorInfo(int errorNumber);

}  // namespace chipwright
