// SPDX-License-Identifier: MIT
// The information panel's texts, against lines written out by hand.
#include "model/PanelText.h"
#include "model/DeviceDatabase.h"

#include <gtest/gtest.h>

namespace chipwright {
namespace {

MemoryDevice Part(const char* name, DeviceType type, int32_t size, int32_t page) {
  MemoryDevice part;
  part.name = name;
  part.deviceType = type;
  part.memorySize = size;
  part.pageSize = page;
  return part;
}

TEST(PanelText, PartLines) {
  EXPECT_EQ(FormatPartName(kInterfaceSpi, Part("ABC", kDeviceFlash, 1, 1)), "ABC  (FLASH)");
  EXPECT_EQ(FormatPartName(kInterfaceSpi, Part("25AA", kDeviceEeprom, 1, 1)), "25AA  (EEPROM)");
  EXPECT_EQ(FormatPartName(kInterfaceI2c, Part("24LC256", kDeviceEeprom, 1, 1)), "24LC256");
  MemoryDevice part = Part("X", kDeviceFlash, 4194304, 256);
  EXPECT_EQ(FormatCapacity(part), "4194304 x 8 bit");
  EXPECT_EQ(FormatPageSize(part), "256 byte");
  part.deviceAddress = 0x0A;
  EXPECT_EQ(FormatDeviceAddress(part), "0Ah");
}

// The SPI Flash types above 16 MiB say how the part reaches its upper addresses; the other
// types, and every I2C type, show the number alone.
TEST(PanelText, AddressTypeLine) {
  MemoryDevice part = Part("X", kDeviceFlash, 268435456, 256);
  const struct {
    InterfaceKind interface;
    int type;
    const char* text;
  } cases[] = {
      {kInterfaceSpi, 3, "3"},
      {kInterfaceSpi, 4, "4"},
      {kInterfaceSpi, 5, "5  (4バイトアドレス命令)"},
      {kInterfaceSpi, 6, "6  (4バイトモード (B7h/E9h))"},
      {kInterfaceSpi, 7, "7  (4バイトモード (B7h/E9h)、拡張アドレスレジスタ 00h)"},
      {kInterfaceSpi, 8, "8"},
      {kInterfaceI2c, 5, "5"},
  };
  for (const auto& c : cases) {
    part.addressType = c.type;
    EXPECT_EQ(FormatAddressType(c.interface, part), c.text) << InterfaceName(c.interface) << " " << c.type;
  }
  EXPECT_EQ(FormatCapacity(part), "268435456 x 8 bit");
}

TEST(PanelText, EraseTextColumns) {
  MemoryDevice part = Part("X", kDeviceFlash, 1, 1);
  SpiInstructionSet instructions;
  SpiEraseSet set;
  instructions.chipErase = 0xC7;
  EXPECT_EQ(FormatEraseText(part, instructions, set),
            "INST :      -            -            -           c7\n"
            "SIZE :      -            -            -");
  instructions.chipErase = -1;
  EXPECT_EQ(FormatEraseText(part, instructions, set),
            "INST :      -            -            -            -\n"
            "SIZE :      -            -            -");
  part.eraseSetIndex = 1;
  set.serOpcode = 0x20;
  set.serSizeKb = 4;
  set.ber1Opcode = 0x52;
  set.ber1SizeKb = 32;
  set.ber2SizeKb = 64;
  set.cerOpcode = 0x60;
  EXPECT_EQ(FormatEraseText(part, instructions, set),
            "INST :      20        52           -          60\n"
            "SIZE :       4 KB     32 KB     64 KB     -");
}

TEST(PanelText, AdapterLines) {
  EXPECT_EQ(FormatAdapterCaption(kInstrumentTarvik2, kInterfaceSpi), "KOR-TARVIK2 SPI 設定");
  EXPECT_EQ(FormatAdapterCaption(kInstrumentTarvik, kInterfaceI2c), "KOR-TARVIK I2C 設定");
  EXPECT_EQ(FormatFrequency(400), "400 KHz");
  EXPECT_EQ(FormatInterval(0), "0 μsec");
  const std::pair<int32_t, const char*> voltages[] = {
      {32, "2.5 V"}, {16, "1.8 V"}, {4, "5.0 V"}, {2, "3.3 V"}, {8, "3.3 V"}, {0, "3.3 V"}};
  for (const auto& [code, text] : voltages) EXPECT_STREQ(VoltageText(code), text) << code;
  EXPECT_STREQ(OnOffText(1), "ON");
  EXPECT_STREQ(OnOffText(0), "OFF");
  EXPECT_STREQ(OnOffText(2), "OFF");
  AdapterSummary fastest;
  fastest.spiMode = kSpiQuad;
  fastest.i2cMode = kI2cUltraFast;
  EXPECT_STREQ(ModeText(kInterfaceSpi, fastest), "QUAD");
  EXPECT_STREQ(ModeText(kInterfaceI2c, fastest), "Ultra Fast-mode");
  AdapterSummary highSpeed;
  highSpeed.i2cMode = kI2cHighSpeed;
  EXPECT_STREQ(ModeText(kInterfaceNone, highSpeed), "Hs-mode");
}

TEST(PanelText, SummaryTakesTheFieldsOfThePartsBus) {
  AdapterSettings settings;
  settings.SPI_Freq = 20000;
  settings.SPI_Interval = 3;
  settings.SPI_Mode = kSpiQuad;
  settings.I2C_Freq = 400;
  settings.I2C_Interval = 7;
  settings.I2C_Mode = kI2cUltraFast;
  settings.PowerCtrl = 0;
  settings.PowerLevel = 16;
  struct Case {
    InterfaceKind interface;
    AdapterSummary expected;
  };
  const Case cases[] = {
      {kInterfaceSpi, {20000, 3, 0, 16, kSpiQuad, kI2cStandardFast, 1, 15}},
      {kInterfaceI2c, {400, 7, 0, 16, kSpiSingle, kI2cUltraFast, 0, 0}},
      // No part: the SPI clock and interval with the I2C mode, no erase commands.
      {kInterfaceNone, {20000, 3, 0, 16, kSpiSingle, kI2cUltraFast, 1, 0}},
  };
  for (const Case& c : cases) {
    const AdapterSummary s = AdapterSummaryFor(c.interface, settings, 1, 15);
    EXPECT_EQ(s.frequency, c.expected.frequency) << InterfaceName(c.interface);
    EXPECT_EQ(s.interval, c.expected.interval) << InterfaceName(c.interface);
    EXPECT_EQ(s.power, c.expected.power) << InterfaceName(c.interface);
    EXPECT_EQ(s.voltage, c.expected.voltage) << InterfaceName(c.interface);
    EXPECT_EQ(s.spiMode, c.expected.spiMode) << InterfaceName(c.interface);
    EXPECT_EQ(s.i2cMode, c.expected.i2cMode) << InterfaceName(c.interface);
    EXPECT_EQ(s.autoErase, c.expected.autoErase) << InterfaceName(c.interface);
    EXPECT_EQ(s.eraseMask, c.expected.eraseMask) << InterfaceName(c.interface);
  }
}

}  // namespace
}  // namespace chipwright
