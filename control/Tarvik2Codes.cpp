// SPDX-License-Identifier: MIT
#include "control/Tarvik2Codes.h"

#include "tarvik2lib/include/KORTARVIK2.h"
#include "wire/Tarvik2Wire.h"

namespace chipwright {

ResultCode MapTarvik2Code(int32_t value) {
  switch (value) {
    case TARVIK2_E_REPORT: return RC_LINK_RECEIVE_TIMEOUT;
    case TARVIK2_E_ARGUMENT: return RC_OUT_OF_RANGE;
    case TARVIK2_E_MONITOR_RUNNING: return RC_LINK_ERROR_604;
    case TARVIK2_E_BULK_READ: return RC_LINK_ERROR_602;
    case TARVIK2_E_BULK_WRITE: return RC_LINK_ERROR_601;
    case TARVIK2_E_CONTROL: return RC_LINK_ERROR;
    case TARVIK2_E_UPDATE_INTERFACE: return RC_LIBRARY_LOAD;
    case TARVIK2_E_NO_ADAPTER: return RC_DEVICE_NOT_CONNECTED;
    case TARVIK2_OK: return RC_SUCCESS;
    case TARVIK2_ST_PARAMETER: return RC_PARAMETER_ERROR;
    case TARVIK2_ST_RECEIVE_TIMEOUT: return RC_LINK_RECEIVE_TIMEOUT_605;
    case TARVIK2_ST_I2C_NO_ACK: return RC_I2C_NO_ACK;
    case TARVIK2_ST_I2C_WRITE_COLLISION: return RC_I2C_WRITE_COLLISION;
    case TARVIK2_ST_I2C_COMM_ERROR: return RC_I2C_COMM_ERROR;
    case TARVIK2_ST_I2C_TIMEOUT: return RC_I2C_TIMEOUT;
    case TARVIK2_ST_I2C_NO_POWER: return RC_I2C_NO_POWER;
    case TARVIK2_ST_SPI_TIMEOUT: return RC_SPI_TIMEOUT;
    default: break;
  }
  // Three runs of statuses map in order onto runs of result codes.
  if (value >= TARVIK2_ST_PACKET_COMMAND_NUMBER && value <= TARVIK2_ST_PACKET_TOO_SHORT)
    return RC_PACKET_COMMAND_NUMBER - (value - TARVIK2_ST_PACKET_COMMAND_NUMBER);
  if (value >= TARVIK2_ST_SPI_STATUS && value <= TARVIK2_ST_SPI_PARAMETER)
    return RC_SPI_STATUS_ERROR - (value - TARVIK2_ST_SPI_STATUS);
  if (value >= TARVIK2_ST_BUFFER_OVERFLOW && value <= TARVIK2_ST_USB_RECEIVE_TIMEOUT)
    return RC_LINK_BUFFER_OVERFLOW - (value - TARVIK2_ST_BUFFER_OVERFLOW);
  return RC_UNDEFINED;
}

ResultCode MapErrorWord(uint16_t word) {
  if (word == 0) return RC_SUCCESS;
  // The first defined bit that is set decides.
  namespace bit = wire::error_word;
  constexpr struct {
    uint16_t bit;
    int32_t status;
  } kBits[] = {{bit::kBufferOverflow, TARVIK2_ST_BUFFER_OVERFLOW},
               {bit::kHeaderInvalid, TARVIK2_ST_USB_HEADER_INVALID},
               {bit::kPacketNumber, TARVIK2_ST_USB_PACKET_NUMBER},
               {bit::kSendTimeout, TARVIK2_ST_USB_SEND_TIMEOUT},
               {bit::kPacketSize, TARVIK2_ST_USB_PACKET_SIZE},
               {bit::kReceiveTimeout, TARVIK2_ST_USB_RECEIVE_TIMEOUT}};
  for (const auto& entry : kBits) {
    if (word & entry.bit) return MapTarvik2Code(entry.status);
  }
  return RC_UNDEFINED;
}

}  // namespace chipwright
