#include "control/Tarvik2Codes.h"

namespace chipwright {

ResultCode MapTarvik2Code(int32_t value) {
  switch (value) {
    case -8: return RC_LINK_RECEIVE_TIMEOUT;
    case -7: return RC_OUT_OF_RANGE;
    case -6: return RC_LINK_ERROR_604;
    case -5: return RC_LINK_ERROR_602;
    case -4: return RC_LINK_ERROR_601;
    case -3: return RC_LINK_ERROR;
    case -2: return RC_LIBRARY_LOAD;
    case -1: return RC_DEVICE_NOT_CONNECTED;
    case 0: return RC_SUCCESS;
    case 129: return RC_PARAMETER_ERROR;
    case 130: return RC_LINK_RECEIVE_TIMEOUT_605;
    case 131: return RC_I2C_NO_ACK;
    case 132: return RC_I2C_WRITE_COLLISION;
    case 133: return RC_I2C_COMM_ERROR;
    case 134: return RC_I2C_TIMEOUT;
    case 135: return RC_I2C_NO_POWER;
    case 136: return RC_SPI_TIMEOUT;
    default: break;
  }
  if (value >= 145 && value <= 151) return RC_PACKET_COMMAND_NUMBER - (value - 145);
  if (value >= 161 && value <= 164) return RC_SPI_STATUS_ERROR - (value - 161);
  if (value >= 241 && value <= 246) return RC_LINK_BUFFER_OVERFLOW - (value - 241);
  return RC_UNDEFINED;
}

ResultCode MapErrorWord(uint16_t word) {
  if (word == 0) return RC_SUCCESS;
  // The first defined bit that is set decides; bit 8 stands for status 246.
  constexpr struct {
    uint16_t bit;
    int32_t status;
  } kBits[] = {{0x0001, 241}, {0x0002, 242}, {0x0004, 243},
               {0x0008, 244}, {0x0010, 245}, {0x0100, 246}};
  for (const auto& entry : kBits) {
    if (word & entry.bit) return MapTarvik2Code(entry.status);
  }
  return RC_UNDEFINED;
}

}  // namespace chipwright
