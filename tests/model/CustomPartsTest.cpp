// Reading the user's custom parts from the settings file.
#include "model/CustomParts.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/ProfileFile.h"

using namespace chipwright;

namespace {

// Entry 1 as the SPI custom dialog writes a FLASH part with Dual/Quad; entry 2 an EEPROM.
const char kSettings[] =
    "[SPICustomDevice]\n"
    "Device001_Name=MyFlash\n"
    "Device001_MemorySize=4194304\n"
    "Device001_PageSize=256\n"
    "Device001_AddressType=3\n"
    "Device001_Inst=03h, 02h, 04h, 06h, 05h, 01h, \n"
    "Device001_InstErase=20h, d8h, 52h, c7h, 4, 64, 32\n"
    "Device001_Quad=3bh, 00h, 6bh, 32h, 08h, 00h, 08h, 00h\n"
    "Device001_QuadEnable=01h, 40h\n"
    "Device001_QuadDisable=01h, 00h\n"
    "Device001_Type=1\n"
    "Device002_Name=MyEeprom\n"
    "Device002_MemorySize=8192\n"
    "Device002_PageSize=32\n"
    "Device002_AddressType=2\n"
    "Device002_Inst=03h, 02h, 04h, 06h, 05h, 01h, \n"
    "Device002_Type=0\n"
    "Device003_Name=QuadOnly\n"
    "Device003_MemorySize=65536\n"
    "Device003_PageSize=256\n"
    "Device003_Quad=3bh, 00h, 6bh, 32h, 08h, 00h, 08h, 00h\n"
    "Device003_QuadEnable=02h, 00h, 02h\n"
    "Device004_Name=\n"
    "Device005_Name=AfterTheGap\n"
    "[I2CCustomDevice]\n"
    "Device001_Name=24C02\n"
    "Device001_MemorySize=256\n"
    "Device001_PageSize=8\n"
    "Device001_DeviceAddress=A0h\n"
    "Device001_AddressType=1\n"
    "Device002_Name=NoAddress\n"
    "Device002_MemorySize=128\n"
    "Device003_Name=Decimal\n"
    "Device003_DeviceAddress=a0\n";

platform::ProfileFile Settings() { return platform::ProfileFile::FromText(kSettings); }

TEST(FindCustomEntry, MatchesNamesExactlyAndStopsAtTheFirstGap) {
  platform::ProfileFile settings = Settings();
  EXPECT_EQ(FindCustomEntry(settings, kInterfaceSpi, "MyFlash"), 1);
  EXPECT_EQ(FindCustomEntry(settings, kInterfaceSpi, "MyEeprom"), 2);
  EXPECT_EQ(FindCustomEntry(settings, kInterfaceSpi, "myflash"), -1);
  EXPECT_EQ(FindCustomEntry(settings, kInterfaceSpi, "AfterTheGap"), -1);
  EXPECT_EQ(FindCustomEntry(settings, kInterfaceSpi, ""), -1);
  EXPECT_EQ(FindCustomEntry(settings, kInterfaceI2c, "24C02"), 1);
  EXPECT_EQ(FindCustomEntry(settings, kInterfaceI2c, "MyFlash"), -1);
  EXPECT_EQ(FindCustomEntry(settings, 2, "24C02"), -1);
}

TEST(ParseCustomSpiEntry, FlashPartWithAllItsSets) {
  CustomSpiPart part;
  ASSERT_TRUE(ParseCustomSpiEntry(Settings(), 1, &part));
  const MemoryDevice& d = part.device;
  EXPECT_EQ(d.name, "MyFlash");
  EXPECT_EQ(d.deviceType, kDeviceFlash);
  EXPECT_EQ(d.instSetIndex, 0);
  EXPECT_EQ(d.bitWidth, 8);
  EXPECT_EQ(d.memorySize, 4194304);
  EXPECT_EQ(d.pageSize, 256);
  EXPECT_EQ(d.addressType, 3);
  EXPECT_EQ(d.eraseSetIndex, 1);
  EXPECT_EQ(d.dualQuadSetIndex, 1);
  EXPECT_EQ(d.quadModeIndex, 1);
  EXPECT_EQ(part.instructions.read, 0x03);
  EXPECT_EQ(part.instructions.write, 0x02);
  EXPECT_EQ(part.instructions.wrdi, 0x04);
  EXPECT_EQ(part.instructions.wren, 0x06);
  EXPECT_EQ(part.instructions.rdsr, 0x05);
  EXPECT_EQ(part.instructions.wrsr, 0x01);
  EXPECT_EQ(part.instructions.chipErase, -1);
  EXPECT_EQ(part.eraseSet.serOpcode, 0x20);
  EXPECT_EQ(part.eraseSet.ber1Opcode, 0xD8);
  EXPECT_EQ(part.eraseSet.ber2Opcode, 0x52);
  EXPECT_EQ(part.eraseSet.cerOpcode, 0xC7);
  EXPECT_EQ(part.eraseSet.serSizeKb, 4);
  EXPECT_EQ(part.eraseSet.ber1SizeKb, 64);
  EXPECT_EQ(part.eraseSet.ber2SizeKb, 32);
  EXPECT_EQ(part.dualQuadSet.dor, 0x3B);
  EXPECT_EQ(part.dualQuadSet.dpp, 0x00);
  EXPECT_EQ(part.dualQuadSet.qor, 0x6B);
  EXPECT_EQ(part.dualQuadSet.qpp, 0x32);
  EXPECT_EQ(part.dualQuadSet.dorDummy, 8);
  EXPECT_EQ(part.dualQuadSet.qorDummy, 8);
  const uint8_t quadMode[22] = {1, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                1, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(part.quadModeSet.bytes, quadMode, 22), 0);
}

TEST(ParseCustomSpiEntry, EepromPartGetsDefinedDefaults) {
  CustomSpiPart part;
  ASSERT_TRUE(ParseCustomSpiEntry(Settings(), 2, &part));
  EXPECT_EQ(part.device.name, "MyEeprom");
  EXPECT_EQ(part.device.deviceType, kDeviceEeprom);
  EXPECT_EQ(part.device.memorySize, 8192);
  EXPECT_EQ(part.device.eraseSetIndex, 0);
  EXPECT_EQ(part.device.dualQuadSetIndex, 0);
  EXPECT_EQ(part.device.quadModeIndex, 0);
  EXPECT_EQ(part.instructions.chipErase, -1);
  EXPECT_EQ(part.eraseSet.serOpcode, -1);
  EXPECT_EQ(part.eraseSet.cerOpcode, -1);
  EXPECT_EQ(part.eraseSet.ber2SizeKb, -1);
  EXPECT_EQ(part.dualQuadSet.dor, 0);
  EXPECT_EQ(part.quadModeSet.Method(true), 0);
}

TEST(ParseCustomSpiEntry, DualQuadWithoutTheQuadSwitchIsNeither) {
  CustomSpiPart part;
  ASSERT_TRUE(ParseCustomSpiEntry(Settings(), 3, &part));
  EXPECT_EQ(part.device.dualQuadSetIndex, 0);
  EXPECT_EQ(part.device.quadModeIndex, 0);
  EXPECT_EQ(part.dualQuadSet.dor, 0);
  EXPECT_EQ(part.device.deviceType, kDeviceEeprom);  // no Type key
  EXPECT_EQ(part.instructions.read, 0);               // no Inst key
}

TEST(ParseCustomSpiEntry, MissingEntriesLeaveAnEmptyName) {
  for (int entry : {4, 6, 0, -1, 999}) {
    CustomSpiPart part;
    part.device.name = "stale";
    EXPECT_FALSE(ParseCustomSpiEntry(Settings(), entry, &part)) << entry;
    EXPECT_EQ(part.device.name, "") << entry;
  }
}

TEST(ParseCustomI2cEntry, ReadsTheKeysWithTheirDefaults) {
  platform::ProfileFile settings = Settings();
  MemoryDevice part;
  ASSERT_TRUE(ParseCustomI2cEntry(settings, 1, &part));
  EXPECT_EQ(part.name, "24C02");
  EXPECT_EQ(part.memorySize, 256);
  EXPECT_EQ(part.pageSize, 8);
  EXPECT_EQ(part.deviceAddress, 0xA0);
  EXPECT_EQ(part.addressType, 1);
  EXPECT_EQ(part.bitWidth, 8);
  ASSERT_TRUE(ParseCustomI2cEntry(settings, 2, &part));
  EXPECT_EQ(part.deviceAddress, 0);  // "00h" when absent
  EXPECT_EQ(part.pageSize, 0);
  EXPECT_EQ(part.addressType, 0);
  ASSERT_TRUE(ParseCustomI2cEntry(settings, 3, &part));
  EXPECT_EQ(part.deviceAddress, 0);  // "a0" without "h" is decimal: 0
  EXPECT_FALSE(ParseCustomI2cEntry(settings, 4, &part));
  EXPECT_EQ(part.name, "");
}

}  // namespace
