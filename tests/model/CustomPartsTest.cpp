// SPDX-License-Identifier: MIT
// Reading the user's custom parts from the settings file.
#include "model/CustomParts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/DeviceDatabase.h"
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
  EXPECT_EQ(FindCustomEntry(settings, static_cast<InterfaceKind>(2), "24C02"), -1);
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

namespace {

CustomSpiEntry Entry(const char* name, int32_t size, int32_t addressType) {
  CustomSpiEntry entry;
  entry.entryName = name;
  entry.memorySize = size;
  entry.pageSize = 256;
  entry.addressType = addressType;
  const uint8_t inst[6] = {0x03, 0x02, 0x04, 0x06, 0x05, 0x01};
  std::memcpy(entry.instructions, inst, sizeof inst);
  entry.isFlash = true;
  return entry;
}

}  // namespace

// Custom SPI parts with four address bytes, and every entry after the first of them, are
// kept in "SPICustomDevice_Ext" under their own numbers: read back as one list, and invisible
// to a reader of "SPICustomDevice" alone, which keeps the entries before them.
TEST(CustomSpiSection, EntriesFromTheFirstWithFourAddressBytesOnGoToTheContinuation) {
  const std::vector<CustomSpiEntry> entries = {
      Entry("Small", 4194304, 3), Entry("Plain", 16777216, 3), Entry("Big", 33554432, 5),
      Entry("After", 8388608, 3), Entry("Mode", 67108864, 6), Entry("Register", 33554432, 7)};
  platform::ProfileFile settings = platform::ProfileFile::FromText(
      "[SPICustomDevice]\nDevice009_Name=Stale\n[SPICustomDevice_Ext]\nDevice001_Name=Stale\n"
      "[Device]\nInterface=0\n");
  StoreCustomSpiSection(entries, &settings);

  // Where each entry went, key by key.
  struct Place {
    int entry;
    const char* section;
    const char* name;
    const char* addressType;
  };
  const Place places[] = {{1, "SPICustomDevice", "Small", "3"},
                          {2, "SPICustomDevice", "Plain", "3"},
                          {3, "SPICustomDevice_Ext", "Big", "5"},
                          {4, "SPICustomDevice_Ext", "After", "3"},
                          {5, "SPICustomDevice_Ext", "Mode", "6"},
                          {6, "SPICustomDevice_Ext", "Register", "7"}};
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    const std::string key = FormatKeyName("Device%03d_", p.entry);
    const char* other = std::strcmp(p.section, "SPICustomDevice") == 0 ? "SPICustomDevice_Ext"
                                                                        : "SPICustomDevice";
    EXPECT_EQ(settings.GetString(p.section, key + "Name", ""), p.name);
    EXPECT_EQ(settings.GetString(p.section, key + "AddressType", ""), p.addressType);
    EXPECT_FALSE(settings.Find(other, key + "Name").has_value());
  }
  EXPECT_FALSE(settings.Find("SPICustomDevice", "Device009_Name").has_value());
  EXPECT_EQ(settings.GetInt("Device", "Interface", -1), 0);

  // Our reading: one list, as stored.
  const std::vector<CustomSpiEntry> loaded = LoadCustomSpiEntries(settings);
  ASSERT_EQ(loaded.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(loaded[i].entryName, entries[i].entryName);
    EXPECT_EQ(loaded[i].memorySize, entries[i].memorySize);
    EXPECT_EQ(loaded[i].addressType, entries[i].addressType);
  }
  EXPECT_EQ(FindCustomEntry(settings, kInterfaceSpi, "Register"), 6);
  CustomSpiPart big;
  ASSERT_TRUE(ParseCustomSpiEntry(settings, 3, &big));
  EXPECT_EQ(big.device.name, "Big");
  EXPECT_EQ(big.device.memorySize, 33554432);
  EXPECT_EQ(big.device.addressType, 5);
  EXPECT_EQ(big.device.deviceType, kDeviceFlash);
  EXPECT_EQ(big.instructions.read, 0x03);

  // A reader of "SPICustomDevice" alone.
  platform::ProfileFile mainOnly = settings;
  mainOnly.DeleteSection("SPICustomDevice_Ext");
  EXPECT_EQ(LoadCustomSpiEntries(mainOnly).size(), 2u);
  EXPECT_EQ(FindCustomEntry(mainOnly, kInterfaceSpi, "Big"), -1);
  EXPECT_EQ(FindCustomEntry(mainOnly, kInterfaceSpi, "Plain"), 2);
  CustomSpiPart none;
  EXPECT_FALSE(ParseCustomSpiEntry(mainOnly, 3, &none));
  EXPECT_TRUE(none.device.name.empty());
}

// Files written before: an entry with a 4-byte address type in "SPICustomDevice" reads where
// it always was, and a continuation is read only from the first number the section lacks.
TEST(CustomSpiSection, EarlierFilesReadAsBefore) {
  const platform::ProfileFile settings = platform::ProfileFile::FromText(
      "[SPICustomDevice]\n"
      "Device001_Name=Old32\nDevice001_MemorySize=33554432\nDevice001_AddressType=5\n"
      "Device002_Name=Old16\nDevice002_MemorySize=16777216\nDevice002_AddressType=3\n"
      "[SPICustomDevice_Ext]\n"
      "Device002_Name=Hidden\nDevice003_Name=Next\nDevice003_AddressType=6\n");
  const std::vector<CustomSpiEntry> loaded = LoadCustomSpiEntries(settings);
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].entryName, "Old32");
  EXPECT_EQ(loaded[0].addressType, 5);
  EXPECT_EQ(loaded[1].entryName, "Old16");
  EXPECT_EQ(loaded[2].entryName, "Next");
  EXPECT_EQ(FindCustomEntry(settings, kInterfaceSpi, "Hidden"), -1);
  CustomSpiPart part;
  ASSERT_TRUE(ParseCustomSpiEntry(settings, 1, &part));
  EXPECT_EQ(part.device.addressType, 5);
  EXPECT_EQ(part.device.memorySize, 33554432);
}

// The optional WriteMethod key: its words set the part's flags as far as the part can take
// them (AAI only without pages); no key, or a word this program does not know, sets none;
// the dialogs' rewrite of the section keeps the key as written.
TEST(ParseCustomSpiEntry, WriteMethodKeySetsTheFlagsAndSurvivesARewrite) {
  const std::string common = "_MemorySize=524288\nDevice00X_AddressType=3\nDevice00X_Type=1\n"
                             "Device00X_Inst=03h,02h,04h,06h,05h,01h\n";
  struct Case {
    const char* page;
    const char* method;  // nullptr: no key
    bool aai, ewsr, powerUpBp, locked;
  };
  const Case cases[] = {
      {"1", "AAI, EWSR, PowerUpBP", true, true, true, false},
      {"1", "EWSR", false, true, false, false},
      {"256", "AAI,PowerUpLock", false, false, false, true},
      {"1", nullptr, false, false, false, false},
      {"1", "AAI, Turbo", false, false, false, false},
  };
  for (const Case& c : cases) {
    std::string text = "[SPICustomDevice]\nDevice001_Name=PART\nDevice001" + common +
                       "Device001_PageSize=" + c.page + "\n";
    for (std::size_t at; (at = text.find("00X")) != std::string::npos;) text.replace(at, 3, "001");
    if (c.method) text += std::string("Device001_WriteMethod=") + c.method + "\n";
    platform::ProfileFile settings = platform::ProfileFile::FromText(text);
    CustomSpiPart part;
    ASSERT_TRUE(ParseCustomSpiEntry(settings, 1, &part));
    const std::string name = c.method ? c.method : "(none)";
    EXPECT_EQ(part.device.aaiWordProgram, c.aai) << name;
    EXPECT_EQ(part.device.ewsrBeforeWrsr, c.ewsr) << name;
    EXPECT_EQ(part.device.protectedAtPowerUp, c.powerUpBp) << name;
    EXPECT_EQ(part.device.blocksLockedAtPowerUp, c.locked) << name;
    StoreCustomSpiSection(LoadCustomSpiEntries(settings), &settings);
    EXPECT_EQ(settings.GetString(kSpiCustomSection, "Device001_WriteMethod", "-"), c.method ? c.method : "-");
  }
}
