// SPDX-License-Identifier: MIT
#include "control/AddressRules.h"

namespace chipwright {

I2cAddressBytes ApplyI2cAddressType(int addressType, uint8_t deviceAddress, uint32_t address) {
  I2cAddressBytes out;
  out.deviceByte = deviceAddress;
  const auto high = static_cast<uint8_t>(address >> 8);
  const auto low = static_cast<uint8_t>(address);
  switch (addressType) {
    case 1:
      out.registerBytes[0] = low;
      out.registerCount = 1;
      break;
    case 2:
    case 3:
    case 4: {
      out.registerBytes[0] = high;
      out.registerBytes[1] = low;
      out.registerCount = 2;
      // Parts of 1 Mbit select their upper half with a bit of the device byte.
      const uint8_t blockBit = addressType == 3 ? 0x02 : addressType == 4 ? 0x08 : 0x00;
      if (blockBit != 0) {
        out.deviceByte = static_cast<uint8_t>(address >= 0x10000 ? (deviceAddress | blockBit)
                                                                 : (deviceAddress & ~blockBit));
      }
      break;
    }
    case 5:
    case 6:
    case 7: {
      // The address bits above the first 256 bytes go into the device byte's select bits.
      const uint8_t clearMask = addressType == 5 ? 0x0F : addressType == 6 ? 0x07 : 0x03;
      const uint8_t selectMask = addressType == 5 ? 0x0E : addressType == 6 ? 0x06 : 0x02;
      out.registerBytes[0] = low;
      out.registerCount = 1;
      out.deviceByte = static_cast<uint8_t>(deviceAddress & ~clearMask);
      if (address >= 256) {
        out.deviceByte = static_cast<uint8_t>(out.deviceByte | ((address >> 7) & selectMask));
      }
      break;
    }
    default: break;
  }
  return out;
}

}  // namespace chipwright
