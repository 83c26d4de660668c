// SPDX-License-Identifier: MIT
#include "model/DeviceDatabase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/ProfileFile.h"
#include "tests/support/TempFolder.h"

using namespace chipwright;
using chipwright::test_support::ReadFileText;
using chipwright::test_support::TempFolder;

namespace {

DeviceDatabase FromText(const std::string& text) {
  DeviceDatabase database;
  database.LoadFrom(platform::ProfileFile::FromText(text));
  return database;
}

const char kVersion200[] =
    "[Header]\n"
    "Version=200\n"
    "[SPI_Device]\n"
    "Manufacturer01=Winbond\n"
    "Manufacturer02=Microchip (EEPROM)\n"
    "Manufacturer03=Strange\n"
    "DeviceType01=1\n"
    "DeviceType03=5\n"
    "SPI_Inst01=03h, 02h, 04h, 06h, 05h, 01h, C7h\n"
    "SPI_Inst02=03h, 02h, 04h, 06h, 05h, 01h\n"
    "SPI_Erase01=4, 32, 64, 20h, 52h, D8h, C7h\n"
    "SPI_Erase02=4, 32, 0, 20h, 52h, D8h, C7h\n"
    "SPI_Quad01=3Bh, A2h, 6Bh, 32h, 8, 0, 8, 0\n"
    "SPI_QuadEnable_001=1, 40h, 77h\n"
    "SPI_QuadEnable_002=2, 00h, 02h\n"
    "SPI_QuadDisable_001=1, 00h\n"
    "SPI_QuadDisable_002=2, 11h, 22h\n"
    "SPI_QuadDisable_003=3, 35h\n"
    "Device01_001=W25Q32JV, 1, 8, 4194304, 3, 256, 1, 1, 1\n"
    "Device01_002= W25Q128JV , 1, 8, 1000000h, 3, 256, 2, 1, 2\n"
    "Device01_003=BadInst, 3, 8, 65536, 3, 256, 0, 0, 0\n"
    "Device01_004=BadErase, 1, 8, 65536, 3, 256, 3, 0, 0\n"
    "Device01_005=BadQuad, 1, 8, 65536, 3, 256, 1, 2, 0\n"
    "Device01_006=BadMode, 1, 8, 65536, 3, 256, 1, 1, 3\n"
    "Device01_007=ZeroSize, 1, 8, 0, 3, 256\n"
    "Device01_008=Plain, 1, 8, 65536, 2, 128\n"
    "Device02_001=25LC640, 2, 8, 8192, 2, 32, -1, -1, -1\n"
    "Device03_001=Whatever, 1, 8, 1024, 2, 16\n"
    "[I2C_Device]\n"
    "Manufacturer01=Microchip\n"
    "Manufacturer02=Short\n"
    "Device01_001=24LC256, A0h, 8, 32768, 2, 64\n"
    "Device01_002=24C02, 0xA2, 8, 256, 1, 8\n"
    "Device02_001=First, A0h, 8\n"
    "Device02_002=Second, A4h, 8, 512, 1, 16\n";

TEST(DeviceDatabase, ReadsManufacturersAndTypes) {
  DeviceDatabase database = FromText(kVersion200);
  EXPECT_EQ(database.Version(), 200);
  ASSERT_EQ(database.ManufacturerCount(kInterfaceSpi), 3);
  EXPECT_EQ(database.ManufacturerName(kInterfaceSpi, 1), "Microchip (EEPROM)");
  EXPECT_EQ(database.ManufacturerDeviceType(kInterfaceSpi, 0), 1);
  EXPECT_EQ(database.ManufacturerDeviceType(kInterfaceSpi, 1), 0);  // missing key: EEPROM
  EXPECT_EQ(database.ManufacturerDeviceType(kInterfaceSpi, 2), 5);
  EXPECT_EQ(database.ManufacturerCount(kInterfaceI2c), 2);
  EXPECT_EQ(database.ManufacturerName(kInterfaceI2c, 0), "Microchip");
  EXPECT_EQ(database.ManufacturerName(kInterfaceI2c, 2), "");
  EXPECT_EQ(database.ManufacturerName(kInterfaceNone, 0), "");
  EXPECT_EQ(database.ManufacturerCount(static_cast<InterfaceKind>(7)), 0);
}

TEST(DeviceDatabase, ReadsTheSpiSets) {
  DeviceDatabase database = FromText(kVersion200);
  ASSERT_EQ(database.InstructionSetCount(), 2);
  const SpiInstructionSet* full = database.InstructionSet(1);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->read, 0x03);
  EXPECT_EQ(full->write, 0x02);
  EXPECT_EQ(full->wrdi, 0x04);
  EXPECT_EQ(full->wren, 0x06);
  EXPECT_EQ(full->rdsr, 0x05);
  EXPECT_EQ(full->wrsr, 0x01);
  EXPECT_EQ(full->chipErase, 0xC7);
  EXPECT_EQ(database.InstructionSet(2)->chipErase, -1);  // six values only
  EXPECT_EQ(database.InstructionSet(0), nullptr);
  EXPECT_EQ(database.InstructionSet(3), nullptr);

  ASSERT_EQ(database.EraseSetCount(), 2);
  const SpiEraseSet* erase = database.EraseSet(1);
  EXPECT_EQ(erase->serSizeKb, 4);
  EXPECT_EQ(erase->ber1SizeKb, 32);
  EXPECT_EQ(erase->ber2SizeKb, 64);
  EXPECT_EQ(erase->serOpcode, 0x20);
  EXPECT_EQ(erase->ber1Opcode, 0x52);
  EXPECT_EQ(erase->ber2Opcode, 0xD8);
  EXPECT_EQ(erase->cerOpcode, 0xC7);
  EXPECT_EQ(database.EraseSet(2)->ber2SizeKb, -1);  // 0 = not available

  ASSERT_EQ(database.DualQuadSetCount(), 1);
  const SpiDualQuadSet* quad = database.DualQuadSet(1);
  EXPECT_EQ(quad->dor, 0x3B);
  EXPECT_EQ(quad->dpp, 0xA2);
  EXPECT_EQ(quad->qor, 0x6B);
  EXPECT_EQ(quad->qpp, 0x32);
  EXPECT_EQ(quad->dorDummy, 8);
  EXPECT_EQ(quad->dppDummy, 0);
  EXPECT_EQ(quad->qorDummy, 8);
  EXPECT_EQ(quad->qppDummy, 0);
}

TEST(DeviceDatabase, QuadModeRecordsTakeTheOperandsTheirMethodUses) {
  DeviceDatabase database = FromText(kVersion200);
  // The third disable entry has no enable entry and is ignored.
  ASSERT_EQ(database.QuadModeSetCount(), 2);
  const uint8_t first[22] = {1, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0,   // 77h unused by method 1
                             1, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t second[22] = {2, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0,
                              2, 0x11, 0x22, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(database.QuadModeSet(1)->bytes, first, 22), 0);
  EXPECT_EQ(std::memcmp(database.QuadModeSet(2)->bytes, second, 22), 0);
  EXPECT_EQ(database.QuadModeSet(1)->Method(true), kQuadWrsr1);
  EXPECT_EQ(database.QuadModeSet(2)->Data2(false), 0x22);
}

TEST(DeviceDatabase, ReadsSpiPartLines) {
  DeviceDatabase database = FromText(kVersion200);
  ASSERT_EQ(database.PartCount(kInterfaceSpi, 0), 8);
  const MemoryDevice* part = database.Part(kInterfaceSpi, 0, 1);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->name, "W25Q128JV");
  EXPECT_EQ(part->deviceType, kDeviceFlash);
  EXPECT_EQ(part->instSetIndex, 1);
  EXPECT_EQ(part->bitWidth, 8);
  EXPECT_EQ(part->memorySize, 16777216);
  EXPECT_EQ(part->addressType, 3);
  EXPECT_EQ(part->pageSize, 256);
  EXPECT_EQ(part->eraseSetIndex, 2);
  EXPECT_EQ(part->dualQuadSetIndex, 1);
  EXPECT_EQ(part->quadModeIndex, 2);

  // Six fields with Version 200: the three set numbers are 0.
  const MemoryDevice* plain = database.Part(kInterfaceSpi, 0, 7);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->name, "Plain");
  EXPECT_EQ(plain->eraseSetIndex, 0);
  EXPECT_EQ(plain->dualQuadSetIndex, 0);
  EXPECT_EQ(plain->quadModeIndex, 0);

  const MemoryDevice* eeprom = database.Part(kInterfaceSpi, 1, 0);
  ASSERT_NE(eeprom, nullptr);
  EXPECT_EQ(eeprom->deviceType, kDeviceEeprom);
  EXPECT_EQ(eeprom->eraseSetIndex, -1);
  EXPECT_EQ(database.Part(kInterfaceSpi, 1, 1), nullptr);
  EXPECT_EQ(database.Part(kInterfaceSpi, 3, 0), nullptr);
  EXPECT_EQ(database.Part(kInterfaceSpi, -1, 0), nullptr);
}

TEST(DeviceDatabase, RefusedPartsKeepTheirPlaceAndGiveAReason) {
  DeviceDatabase database = FromText(kVersion200);
  struct Expected {
    InterfaceKind interface;
    int manufacturer, part;
    const char* key;
    const char* cause;
  };
  const Expected refused[] = {
      {kInterfaceSpi, 0, 2, "Device01_003", "命令セット番号 3 に当たる SPI_Inst がありません (SPI_Inst は 2 件)。"},
      {kInterfaceSpi, 0, 3, "Device01_004", "消去セット番号 3 に当たる SPI_Erase がありません (SPI_Erase は 2 件)。"},
      {kInterfaceSpi, 0, 4, "Device01_005", "DUAL/QUADセット番号 2 に当たる SPI_Quad がありません (SPI_Quad は 1 件)。"},
      {kInterfaceSpi, 0, 5, "Device01_006", "QUADモードセット番号 3 に当たる SPI_QuadEnable がありません (SPI_QuadEnable は 2 件)。"},
      {kInterfaceSpi, 0, 6, "Device01_007", "メモリサイズ 0 が正の値ではありません。"},
      {kInterfaceSpi, 2, 0, "Device03_001", "メーカーの DeviceType 5 は 0 (EEPROM) でも 1 (FLASH) でもありません。"},
      {kInterfaceI2c, 1, 0, "Device02_001", "フィールドが 3 個しかありません (6 個必要です)。"},
  };
  ASSERT_EQ(database.Rejected().size(), std::size(refused));
  for (const Expected& e : refused) {
    SCOPED_TRACE(e.key);
    EXPECT_EQ(database.Part(e.interface, e.manufacturer, e.part), nullptr);
    const std::string* reason = database.RejectionReason(e.interface, e.manufacturer, e.part);
    ASSERT_NE(reason, nullptr);
    std::string section = e.interface == kInterfaceSpi ? "SPI_Device" : "I2C_Device";
    std::string name = database.PartName(e.interface, e.manufacturer, e.part);
    EXPECT_EQ(*reason, "EEPROMData.ini [" + section + "] " + e.key + " 「" + name +
                           "」は使用できません。\n" + e.cause);
  }
  EXPECT_EQ(database.PartName(kInterfaceSpi, 0, 2), "BadInst");
  EXPECT_EQ(database.RejectionReason(kInterfaceSpi, 0, 0), nullptr);
  EXPECT_EQ(database.RejectionReason(kInterfaceSpi, 0, 99), nullptr);
  // Parts after a refused one keep their numbers.
  EXPECT_EQ(database.Part(kInterfaceSpi, 0, 7)->name, "Plain");
}

TEST(DeviceDatabase, ReadsI2cPartLinesAndNeverInheritsFromTheLineBefore) {
  DeviceDatabase database = FromText(kVersion200);
  const MemoryDevice* part = database.Part(kInterfaceI2c, 0, 0);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->name, "24LC256");
  EXPECT_EQ(part->deviceAddress, 0xA0);
  EXPECT_EQ(part->bitWidth, 8);
  EXPECT_EQ(part->memorySize, 32768);
  EXPECT_EQ(part->addressType, 2);
  EXPECT_EQ(part->pageSize, 64);
  EXPECT_EQ(database.Part(kInterfaceI2c, 0, 1)->deviceAddress, 0xA2);  // part lines take "0x"

  ASSERT_EQ(database.PartCount(kInterfaceI2c, 1), 2);
  EXPECT_EQ(database.Part(kInterfaceI2c, 1, 0), nullptr);
  const MemoryDevice* second = database.Part(kInterfaceI2c, 1, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->name, "Second");
  EXPECT_EQ(second->deviceAddress, 0xA4);
  EXPECT_EQ(second->memorySize, 512);
}

TEST(DeviceDatabase, BelowVersion200ThereAreNoEraseSetsAndOtherFieldOrder) {
  DeviceDatabase database = FromText(
      "[Header]\nVersion=100\n"
      "[SPI_Device]\nManufacturer01=A\nDeviceType01=1\n"
      "SPI_Inst01=3,2,4,6,5,1,199\nSPI_Erase01=4, 32, 64, 20h, 52h, D8h, C7h\n"
      "SPI_Quad01=1,2,3,4,5,6,7,8\nSPI_QuadEnable_001=3, 38h\n"
      "Device01_001=Six, 1, 8, 65536, 2, 128\n"
      "Device01_002=Eight, 1, 8, 65536, 3, 256, 1, 1\n"
      "Device01_003=Seven, 1, 8, 65536, 3, 256, 1\n"
      "Device01_004=Nine, 1, 8, 65536, 3, 256, 1, 1, 1\n");
  EXPECT_FALSE(database.HasEraseSets());
  EXPECT_EQ(database.EraseSetCount(), 0);
  EXPECT_EQ(database.EraseSet(1), nullptr);
  EXPECT_EQ(database.InstructionSet(1)->chipErase, 199);
  EXPECT_EQ(database.QuadModeSet(1)->Data1(true), 0x38);

  const MemoryDevice* six = database.Part(kInterfaceSpi, 0, 0);
  ASSERT_NE(six, nullptr);
  EXPECT_EQ(six->eraseSetIndex, -1);
  EXPECT_EQ(six->dualQuadSetIndex, -1);
  EXPECT_EQ(six->quadModeIndex, -1);
  const MemoryDevice* eight = database.Part(kInterfaceSpi, 0, 1);
  ASSERT_NE(eight, nullptr);
  EXPECT_EQ(eight->eraseSetIndex, -1);
  EXPECT_EQ(eight->dualQuadSetIndex, 1);
  EXPECT_EQ(eight->quadModeIndex, 1);
  const MemoryDevice* seven = database.Part(kInterfaceSpi, 0, 2);
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->dualQuadSetIndex, 1);
  EXPECT_EQ(seven->quadModeIndex, 0);
  // The ninth field has no meaning below version 200.
  EXPECT_NE(database.Part(kInterfaceSpi, 0, 3), nullptr);
}

TEST(DeviceDatabase, ListsEndAtTheFirstGap) {
  DeviceDatabase database = FromText(
      "[SPI_Device]\nManufacturer01=A\nManufacturer02=B\nManufacturer04=D\n"
      "SPI_Inst01=3,2,4,6,5,1\nSPI_Inst03=3,2,4,6,5,1\n"
      "Device01_001=P1, 1, 8, 256, 1, 16\nDevice01_002=\nDevice01_003=P3, 1, 8, 256, 1, 16\n"
      "Device02_002=Q2, 1, 8, 256, 1, 16\n");
  EXPECT_EQ(database.Version(), 0);
  EXPECT_EQ(database.ManufacturerCount(kInterfaceSpi), 2);
  EXPECT_EQ(database.InstructionSetCount(), 1);
  EXPECT_EQ(database.PartCount(kInterfaceSpi, 0), 1);
  EXPECT_EQ(database.PartCount(kInterfaceSpi, 1), 0);
}

// An SPI maker's list goes on in [SPI_Device_Ext] at the first number that [SPI_Device]
// lacks, and ends at the first number neither section has; keys of the continuation below that
// number, of makers that [SPI_Device] does not name, and of I2C makers are not part lines.
TEST(DeviceDatabase, SpiListsGoOnInTheContinuationSection) {
  DeviceDatabase database = FromText(
      "[Header]\nVersion=200\n"
      "[SPI_Device_Ext]\n"
      "Device01_001=Shadow, 1, 8, 65536, 3, 256, 0, 0, 0\n"
      "Device01_003=Big, 2, 8, 33554432, 5, 256, 0, 0, 0\n"
      "Device01_004=Bigger, 2, 8, 67108864, 6, 256, 0, 0, 0\n"
      "Device01_006=AfterGap, 1, 8, 65536, 3, 256, 0, 0, 0\n"
      "Device02_001=Only, 1, 8, 65536, 3, 256, 0, 0, 0\n"
      "Device03_001=NoMaker, 1, 8, 65536, 3, 256, 0, 0, 0\n"
      "Device04_002=BadInst, 7, 8, 65536, 3, 256, 0, 0, 0\n"
      "[SPI_Device]\n"
      "Manufacturer01=A\nManufacturer02=B\nManufacturer04=D\n"
      "SPI_Inst01=03h, 02h, 04h, 06h, 05h, 01h, C7h\n"
      "SPI_Inst02=13h, 12h, 04h, 06h, 05h, 01h, C7h\n"
      "Device01_001=First, 1, 8, 65536, 3, 256, 0, 0, 0\n"
      "Device01_002=Second, 1, 8, 131072, 3, 256, 0, 0, 0\n"
      "Device01_005=MainAfterGap, 1, 8, 65536, 3, 256, 0, 0, 0\n"
      "[I2C_Device]\nManufacturer01=I\n"
      "[I2C_Device_Ext]\nDevice01_001=24C02, A0h, 8, 256, 1, 8\n");
  struct Expected {
    int manufacturer;
    std::vector<std::string> names;
  };
  const Expected lists[] = {{0, {"First", "Second", "Big", "Bigger"}}, {1, {"Only"}}};
  ASSERT_EQ(database.ManufacturerCount(kInterfaceSpi), 2);
  for (const Expected& e : lists) {
    SCOPED_TRACE(e.manufacturer);
    ASSERT_EQ(database.PartCount(kInterfaceSpi, e.manufacturer), static_cast<int>(e.names.size()));
    for (std::size_t p = 0; p < e.names.size(); ++p) {
      const MemoryDevice* part = database.Part(kInterfaceSpi, e.manufacturer, static_cast<int>(p));
      ASSERT_NE(part, nullptr) << p;
      EXPECT_EQ(part->name, e.names[p]);
    }
  }
  const MemoryDevice* big = database.Part(kInterfaceSpi, 0, 2);
  EXPECT_EQ(big->memorySize, 33554432);
  EXPECT_EQ(big->addressType, 5);
  EXPECT_EQ(big->instSetIndex, 2);
  EXPECT_EQ(database.Part(kInterfaceSpi, 0, 3)->addressType, 6);
  EXPECT_EQ(database.PartCount(kInterfaceI2c, 0), 0);
  EXPECT_TRUE(database.Rejected().empty());

  // A refused line of the continuation names its own section.
  DeviceDatabase refused = FromText(
      "[Header]\nVersion=200\n[SPI_Device]\nManufacturer01=A\n"
      "SPI_Inst01=03h, 02h, 04h, 06h, 05h, 01h\n"
      "Device01_001=Good, 1, 8, 65536, 3, 256, 0, 0, 0\n"
      "[SPI_Device_Ext]\nDevice01_002=Bad, 4, 8, 33554432, 5, 256, 0, 0, 0\n");
  ASSERT_EQ(refused.Rejected().size(), 1u);
  EXPECT_EQ(refused.Rejected().front().key, "Device01_002");
  EXPECT_EQ(refused.Rejected().front().line, 2);
  EXPECT_EQ(*refused.RejectionReason(kInterfaceSpi, 0, 1),
            "EEPROMData.ini [SPI_Device_Ext] Device01_002 「Bad」は使用できません。\n"
            "命令セット番号 4 に当たる SPI_Inst がありません (SPI_Inst は 1 件)。");
}

TEST(DeviceDatabase, ManufacturerNumbersBeyondTwoDigitsAndLongNames) {
  std::string text = "[I2C_Device]\n";
  for (int k = 1; k <= 105; ++k) text += "Manufacturer" + FormatKeyName("%02d", k) + "=M" + std::to_string(k) + "\n";
  text += "Manufacturer01=duplicate ignored\n";
  text += "[SPI_Device]\nManufacturer01=" + std::string(1200, 'n') + "\n";
  DeviceDatabase database = FromText(text);
  EXPECT_EQ(database.ManufacturerCount(kInterfaceI2c), 105);
  EXPECT_EQ(database.ManufacturerName(kInterfaceI2c, 0), "M1");
  EXPECT_EQ(database.ManufacturerName(kInterfaceI2c, 104), "M105");
  EXPECT_EQ(database.ManufacturerName(kInterfaceSpi, 0), std::string(999, 'n'));
}

TEST(DeviceDatabase, MissingFileGivesAnEmptyDatabase) {
  TempFolder folder;
  DeviceDatabase database = FromText(kVersion200);
  EXPECT_FALSE(LoadDeviceDatabase(folder.File("EEPROMData.ini"), &database));
  EXPECT_EQ(database.Version(), 0);
  EXPECT_EQ(database.ManufacturerCount(kInterfaceSpi), 0);
  EXPECT_EQ(database.ManufacturerCount(kInterfaceI2c), 0);
  EXPECT_EQ(database.InstructionSetCount(), 0);
  EXPECT_TRUE(database.Rejected().empty());
  EXPECT_FALSE(chipwright::test_support::FileExists(folder.File("EEPROMData.ini")));
}

TEST(DeviceDatabase, LoadsFromAFile) {
  TempFolder folder;
  std::string path = folder.Write("EEPROMData.ini", kVersion200);
  DeviceDatabase database;
  ASSERT_TRUE(database.Load(path));
  EXPECT_EQ(database.Part(kInterfaceSpi, 0, 0)->name, "W25Q32JV");
  database.Clear();
  EXPECT_EQ(database.ManufacturerCount(kInterfaceSpi), 0);
}

// Whatever a database file holds, loading ends with a usable database, refuses what cannot
// be used and writes nothing.
TEST(DeviceDatabase, HostileFilesLoadWithoutHarmAndWriteNothing) {
  std::mt19937 random(99);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string cases[] = {
      "",
      "[Header]\nVersion=2",
      "[SPI_Device]\nManufacturer01=A\nDevice01_001=P, 1, 8, 256",
      noise,
      "[SPI_Device]\nManufacturer01=A\nDevice01_001=" + std::string(100000, ',') + "\n",
      "[SPI_Device]\nManufacturer01=A\nSPI_Inst01=" + std::string(100000, '9') + "\n"
      "Device01_001=" + std::string(100000, 'P') + ", 1, 8, 256, 1, 16\n",
      "[Header]\nVersion=99999999999999\n[SPI_Device]\nManufacturer01=A\nDeviceType01=-99999999999\n"
      "SPI_Inst01=3,2,4,6,5,1\nSPI_QuadEnable_001=250,1,2\n"
      "Device01_001=P, 99999999999, 8, -5, 3, 256, -7, 0, 0\n"
      "[I2C_Device]\nManufacturer01=B\nDevice01_001=Q, FFFFFFFFFh, 8, 99999999999, 1, 99999999999\n",
      "[SPI_Device]\nManufacturer01=A\n[SPI_Device]\nManufacturer02=B\n[spi_device]\n"
      "Manufacturer01=C\nSPI_Inst01=1\nSPI_Inst01=2\n",
  };
  TempFolder folder;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    std::string path = folder.Write("EEPROMData.ini", cases[i]);
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    DeviceDatabase database;
    EXPECT_TRUE(database.Load(path));
    for (InterfaceKind interface : {kInterfaceSpi, kInterfaceI2c}) {
      for (int k = 0; k < database.ManufacturerCount(interface); ++k) {
        for (int m = 0; m < database.PartCount(interface, k); ++m) {
          const MemoryDevice* part = database.Part(interface, k, m);
          if (!part) {
            EXPECT_NE(database.RejectionReason(interface, k, m), nullptr);
            continue;
          }
          EXPECT_GT(part->memorySize, 0);
          EXPECT_GT(part->pageSize, 0);
          EXPECT_LE(part->name.size(), 999u);
          if (interface == kInterfaceSpi) {
            EXPECT_NE(database.InstructionSet(part->instSetIndex), nullptr);
          }
        }
      }
    }
    EXPECT_EQ(ReadFileText(path), cases[i]);
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              1);
  }
}

TEST(DeviceDatabase, AbsurdNumbersAreRefusedNotTrusted) {
  DeviceDatabase database = FromText(
      "[Header]\nVersion=99999999999999\n[SPI_Device]\nManufacturer01=A\nManufacturer02=B\n"
      "DeviceType02=-99999999999\nSPI_Inst01=3,2,4,6,5,1\n"
      "Device01_001=P, 99999999999, 8, 256, 3, 256, -7, 0, 0\n"
      "Device01_002=Q, 1, 8, 256, 3, 256, -7, -1, -99999999999\n"
      "Device02_001=R, 1, 8, 256, 3, 256\n");
  EXPECT_EQ(database.Version(), INT_MAX);
  EXPECT_EQ(database.Part(kInterfaceSpi, 0, 0), nullptr);
  // Negative set numbers mean "none".
  const MemoryDevice* q = database.Part(kInterfaceSpi, 0, 1);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->quadModeIndex, INT32_MIN);
  EXPECT_EQ(database.ManufacturerDeviceType(kInterfaceSpi, 1), INT_MIN);
  EXPECT_EQ(database.Part(kInterfaceSpi, 1, 0), nullptr);
}

// The flag status register comes from the maker's name and the address type: a database or
// settings file needs no field for it, and a part of today's files reads as before.
TEST(DeviceDatabase, FlagStatusRegisterForMicronFlashAboveSixteenMiB) {
  const DeviceDatabase db = FromText(
      "[Header]\nVersion=200\n[SPI_Device]\n"
      "Manufacturer01=Micron\nDeviceType01=1\n"
      "Manufacturer02=MICRON/Numonyx\nDeviceType02=1\n"
      "Manufacturer03=Winbond\nDeviceType03=1\n"
      "Manufacturer04=Micron\nDeviceType04=0\n"
      "SPI_Inst01=13h, 12h, 04h, 06h, 05h, 01h\n"
      "Device01_001=Opcodes, 1, 8, 67108864, 5, 256\n"
      "Device01_002=Mode, 1, 8, 33554432, 6, 256\n"
      "Device01_003=Register, 1, 8, 33554432, 7, 256\n"
      "Device01_004=Small, 1, 8, 16777216, 3, 256\n"
      "Device02_001=Other, 1, 8, 134217728, 5, 256\n"
      "Device03_001=W25Q256JV, 1, 8, 33554432, 5, 256\n"
      "Device04_001=Eeprom, 1, 8, 65536, 5, 256\n");
  const struct {
    int manufacturer, part;
    bool flagStatus;
  } cases[] = {{0, 0, true}, {0, 1, true}, {0, 2, true}, {0, 3, false},
               {1, 0, true}, {2, 0, false}, {3, 0, false}};
  for (const auto& c : cases) {
    const MemoryDevice* part = db.Part(kInterfaceSpi, c.manufacturer, c.part);
    ASSERT_NE(part, nullptr) << db.PartName(kInterfaceSpi, c.manufacturer, c.part);
    EXPECT_EQ(part->flagStatusRegister, c.flagStatus) << part->name;
  }
}

TEST(NameTables, GiveTheFixedNames) {
  EXPECT_STREQ(InterfaceName(kInterfaceSpi), "SPI");
  EXPECT_STREQ(InterfaceName(kInterfaceI2c), "I2C");
  EXPECT_STREQ(InterfaceName(static_cast<InterfaceKind>(2)), "");
  EXPECT_STREQ(InterfaceName(kInterfaceNone), "");
  EXPECT_STREQ(InstrumentName(kInstrumentTarvik), "KOR-TARVIK");
  EXPECT_STREQ(InstrumentName(kInstrumentTarvik2), "KOR-TARVIK2");
  EXPECT_STREQ(I2cModeName(0), "Standard/Fast-mode");
  EXPECT_STREQ(I2cModeName(1), "Hs-mode");
  EXPECT_STREQ(I2cModeName(2), "Ultra Fast-mode");
  EXPECT_STREQ(I2cModeName(3), "");
  EXPECT_STREQ(SpiModeName(0), "SINGLE");
  EXPECT_STREQ(SpiModeName(1), "DUAL");
  EXPECT_STREQ(SpiModeName(2), "QUAD");
  EXPECT_STREQ(DeviceTypeName(0), "EEPROM");
  EXPECT_STREQ(DeviceTypeName(1), "FLASH");
  EXPECT_STREQ(DeviceTypeName(5), "");
}

TEST(NameTables, MemorySizeTableInOrder) {
  const MemorySizeEntry expected[] = {
      {"128 bit = 16 byte", 16},           {"256 bit = 32 byte", 32},
      {"512 bit = 64 byte", 64},           {"1K bit = 128 byte", 128},
      {"2K bit = 256 byte", 256},          {"4K bit = 512 byte", 512},
      {"8K bit = 1K byte", 1024},          {"16K bit = 2K byte", 2048},
      {"32K bit = 4K byte", 4096},         {"64K bit = 8K byte", 8192},
      {"128K bit = 16K byte", 16384},      {"256K bit = 32K byte", 32768},
      {"512K bit = 64K byte", 65536},      {"1024K bit = 128K byte", 131072},
      {"2048K bit = 256K byte", 262144},   {"4096K bit = 512K byte", 524288},
      {"8192K bit = 1024K byte", 1048576}, {"16384K bit = 2048K byte", 2097152},
      {"32768K bit = 4096K byte", 4194304}, {"65536K bit = 8192K byte", 8388608},
      {"131072K bit = 16384K byte", 16777216}, {"262144K bit = 32768K byte", 33554432},
      {"524288K bit = 65536K byte", 67108864}, {"1048576K bit = 131072K byte", 134217728},
      {"2097152K bit = 262144K byte", 268435456}, {"", -1},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_STREQ(kMemorySizeTable[i].text, expected[i].text) << i;
    EXPECT_EQ(kMemorySizeTable[i].bytes, expected[i].bytes) << i;
  }
}

}  // namespace
