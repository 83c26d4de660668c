// SPDX-License-Identifier: MIT
// The I2C and SPI address-type rules: which bytes select a memory address.
#include <gtest/gtest.h>

#include <vector>

#include "control/AddressRules.h"

namespace chipwright {
namespace {

TEST(AddressRules, I2cTypes) {
  struct Case {
    int type;
    uint8_t device;
    uint32_t address;
    uint8_t deviceByte;
    std::vector<uint8_t> registers;
  };
  const Case cases[] = {
      {1, 0xA0, 0x7F, 0xA0, {0x7F}},
      {2, 0xA0, 0x1234, 0xA0, {0x12, 0x34}},
      {3, 0xA0, 0x10000, 0xA2, {0x00, 0x00}},
      {3, 0xA2, 0x0FFFF, 0xA0, {0xFF, 0xFF}},  // the select bit follows the address
      {4, 0xA0, 0x1FFFF, 0xA8, {0xFF, 0xFF}},
      {4, 0xA8, 0x00010, 0xA0, {0x00, 0x10}},
      {5, 0xA0, 0x3F0, 0xA6, {0xF0}},
      {5, 0xAE, 0x010, 0xA0, {0x10}},  // below 256 the select bits are cleared
      {5, 0xA0, 0x7FF, 0xAE, {0xFF}},
      {6, 0xA0, 0x3FF, 0xA6, {0xFF}},
      {6, 0xA1, 0x100, 0xA2, {0x00}},
      {7, 0xA0, 0x080, 0xA0, {0x80}},
      {7, 0xA0, 0x1FF, 0xA2, {0xFF}},
      {0, 0xA4, 0x123, 0xA4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << std::hex << c.address);
    const I2cAddressBytes a = ApplyI2cAddressType(c.type, c.device, c.address);
    EXPECT_EQ(a.deviceByte, c.deviceByte);
    EXPECT_EQ(a.SlaveAddress(), c.deviceByte >> 1);
    EXPECT_EQ(std::vector<uint8_t>(a.registerBytes, a.registerBytes + a.registerCount),
              c.registers);
  }
}

TEST(AddressRules, SpiTypes) {
  struct Case {
    int type;
    uint32_t address;
    std::vector<uint8_t> head;
  };
  const Case cases[] = {
      {1, 0x7F, {0x03, 0x7F}},
      {2, 0x1234, {0x03, 0x12, 0x34}},
      {3, 0x123456, {0x03, 0x12, 0x34, 0x56}},
      {4, 0x1A5, {0x0B, 0xA5}},  // address bit 8 in opcode bit 3
      {4, 0x0A5, {0x03, 0xA5}},
      // Flash above 16 MiB: four address bytes, the opcode as it is.
      {5, 0x01234567, {0x03, 0x01, 0x23, 0x45, 0x67}},
      {6, 0x0FFFFF00, {0x03, 0x0F, 0xFF, 0xFF, 0x00}},
      {7, 0x00000100, {0x03, 0x00, 0x00, 0x01, 0x00}},
      {8, 0x1234, {0x03}},
      {0, 0x1234, {0x03}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    const SpiCommandHead h = MakeSpiCommandHead(c.type, 0x03, c.address);
    EXPECT_EQ(std::vector<uint8_t>(h.bytes, h.bytes + h.length), c.head);
  }
}

}  // namespace
}  // namespace chipwright
