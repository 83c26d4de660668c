// SPDX-License-Identifier: MIT
// Start-up and program state: the version gate, the paths beside the program, the restore
// of the last part and the release that saves the settings.
#include "model/ProgramState.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/BuildVersion.h"
#include "platform/ProfileFile.h"
#include "platform/VersionRecord.h"
#include "tests/support/RecordingUserInterface.h"
#include "tests/support/TempFolder.h"

using namespace chipwright;
using chipwright::test_support::FileExists;
using chipwright::test_support::ReadFileText;
using chipwright::test_support::RecordingUserInterface;
using chipwright::test_support::TempFolder;

namespace {

const char kResetMessage[] = "実行環境が異なっています。\n\n前回の保存データはリセットされます。";

const char kDatabase[] =
    "[Header]\nVersion=200\n"
    "[SPI_Device]\n"
    "Manufacturer01=Winbond\nDeviceType01=1\n"
    "Manufacturer02=Atmel (EEPROM)\n"
    "SPI_Inst01=03h, 02h, 04h, 06h, 05h, 01h, C7h\n"
    "SPI_Inst02=03h, 02h, 04h, 06h, 05h, 01h\n"
    "SPI_Erase01=4, 32, 64, 20h, 52h, D8h, C7h\n"
    "SPI_Erase02=4, 0, 64, 20h, 0, D8h, 60h\n"
    "SPI_Quad01=3Bh, A2h, 6Bh, 32h, 8, 0, 8, 0\n"
    "SPI_QuadEnable_001=1, 40h\nSPI_QuadDisable_001=1, 00h\n"
    "SPI_QuadEnable_002=2, 00h, 02h\nSPI_QuadDisable_002=2, 00h, 00h\n"
    "Device01_001=W25Q32JV, 1, 8, 4194304, 3, 256, 1, 1, 1\n"
    "Device01_002=W25Q128JV, 1, 8, 16777216, 3, 256, 2, 1, 2\n"
    "Device01_003=Broken, 9, 8, 65536, 3, 256, 0, 0, 0\n"
    "Device01_004=NoSets, 2, 8, 65536, 3, 256, 0, 0, 0\n"
    "Device02_001=AT25640, 2, 8, 8192, 2, 32, -1, -1, -1\n"
    "[I2C_Device]\n"
    "Manufacturer01=Microchip\n"
    "Device01_001=24LC256, A0h, 8, 32768, 2, 64\n"
    "Device01_002=24LC02B, A0h, 8, 256, 1, 8\n";

const char kCustomSections[] =
    "[SPICustomDevice]\n"
    "Device001_Name=MyFlash\n"
    "Device001_MemorySize=2097152\n"
    "Device001_PageSize=256\n"
    "Device001_AddressType=3\n"
    "Device001_Inst=03h, 02h, 04h, 06h, 05h, 01h, \n"
    "Device001_InstErase=20h, d8h, 52h, c7h, 4, 64, 32\n"
    "Device001_Quad=3bh, 00h, 6bh, 32h, 08h, 00h, 08h, 00h\n"
    "Device001_QuadEnable=01h, 40h\n"
    "Device001_QuadDisable=01h, 00h\n"
    "Device001_Type=1\n"
    "Device002_Name=NoSize\n"
    "Device002_PageSize=16\n"
    "[I2CCustomDevice]\n"
    "Device001_Name=24C02\n"
    "Device001_MemorySize=256\n"
    "Device001_PageSize=8\n"
    "Device001_DeviceAddress=A0h\n"
    "Device001_AddressType=1\n";

std::string Selection(int interface, int manufacturer, int part) {
  return "[Device]\nInterface=" + std::to_string(interface) + "\nManufacturer=" +
         std::to_string(manufacturer) + "\nPartNumber=" + std::to_string(part) + "\n";
}

// A program folder with the database and a settings file, and a program started from it.
class StartUp : public ::testing::Test {
 protected:
  bool Start(const std::string& settings) {
    folder.Write("EEPROMData.ini", kDatabase);
    folder.Write("Chipwright.ini", settings);
    return LoadProgramState(state, folder.File("Chipwright"), ui);
  }

  TempFolder folder;
  ProgramState state;
  RecordingUserInterface ui;
};

TEST(VersionGate, AcceptsVersionsAbove1148) {
  struct Case {
    uint16_t a, b, c, d;
    bool accepted;
  };
  const Case cases[] = {{1, 1, 4, 9, true},   {1, 1, 4, 8, false},      {1, 2, 0, 0, true},
                        {2, 0, 0, 0, true},   {1, 1, 5, 0, true},       {1, 1, 3, 65535, false},
                        {1, 0, 65535, 65535, false}, {0, 65535, 65535, 65535, false},
                        {1, 1, 4, 0, false},  {65535, 0, 0, 0, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(AdapterLibraryVersionAccepted(c.a, c.b, c.c, c.d), c.accepted)
        << c.a << '.' << c.b << '.' << c.c << '.' << c.d;
  }
}

TEST(VersionGate, Messages) {
  EXPECT_EQ(AdapterLibraryVersionMessage(nullptr), "DLLが見つかりませんでした。");
  platform::FileVersion version;
  version.a = 1;
  version.b = 1;
  version.c = 4;
  version.d = 8;
  EXPECT_EQ(AdapterLibraryVersionMessage(&version),
            "使用しているDLLのバージョンが古くなっています。\n1.1.4.9以上のバージョンを使用して"
            "ください。\n現在のバージョン : 1.1.4.8");
  version.d = 9;
  EXPECT_EQ(AdapterLibraryVersionMessage(&version), "");
}

TEST(VersionGate, ReadsTheLibrarysRecord) {
  RecordingUserInterface ui;
  EXPECT_TRUE(CheckAdapterLibraryVersion(ui, FIXTURE_BUILD_LIBRARY));
  EXPECT_TRUE(ui.messages.empty());

  EXPECT_FALSE(CheckAdapterLibraryVersion(ui, FIXTURE_OLD_LIBRARY));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            "使用しているDLLのバージョンが古くなっています。\n1.1.4.9以上のバージョンを使用して"
            "ください。\n現在のバージョン : 1.1.4.8");

  EXPECT_FALSE(CheckAdapterLibraryVersion(ui, "libno-such-adapter-library.so"));
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[1].text, "DLLが見つかりませんでした。");
}

TEST(ProgramPath, CurrentExecutableIsThisTest) {
  std::string path = CurrentExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.find("model_program_state_test"), std::string::npos) << path;
}

TEST(ProgramPath, PathWithoutAFolderEndsAtOnceAndTouchesNothing) {
  TempFolder folder;
  const std::string settings = folder.Write("Chipwright.ini", "[Device]\nInterface=0\n");
  struct stat before;
  ASSERT_EQ(::stat(settings.c_str(), &before), 0);
  for (const char* path : {"", "Chipwright"}) {
    ProgramState state;
    RecordingUserInterface ui;
    EXPECT_FALSE(LoadProgramState(state, path, ui)) << path;
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "プログラムの起動パスが取得できません。");
    EXPECT_EQ(state.m_settingsPath, "");
    EXPECT_EQ(state.m_deviceDbPath, "");
    EXPECT_FALSE(ui.windowMoved);
  }
  struct stat after;
  ASSERT_EQ(::stat(settings.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadFileText(settings), "[Device]\nInterface=0\n");
}

TEST_F(StartUp, PathsVersionAndCaption) {
  ASSERT_TRUE(Start("[Application]\nLastPosX=40\nLastPosY=60\n"));
  const std::string base = folder.Path() + "/";
  EXPECT_EQ(state.m_deviceDbPath, base + "EEPROMData.ini");
  EXPECT_EQ(state.m_settingsPath, base + "Chipwright.ini");
  EXPECT_EQ(state.m_sectorFilePath, base + "EEPROMSector.xml");
  EXPECT_EQ(state.m_fileVersion, CHIPWRIGHT_VERSION_TEXT);
  EXPECT_EQ(state.m_legalText, CHIPWRIGHT_LEGAL_COPYRIGHT);
  EXPECT_FALSE(state.m_fileDescription.empty());
  EXPECT_EQ(ui.windowCaption, std::string("EEPROMライタープログラム  Ver.") + CHIPWRIGHT_VERSION_TEXT);
  EXPECT_TRUE(ui.windowMoved);
  EXPECT_EQ(ui.windowX, 40);
  EXPECT_EQ(ui.windowY, 60);
  EXPECT_EQ(state.m_interface, kInterfaceNone);
  EXPECT_EQ(state.m_deviceDatabase.ManufacturerCount(kInterfaceSpi), 2);
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(StartUp, NoSettingsFileSelectsNothing) {
  folder.Write("EEPROMData.ini", kDatabase);
  ASSERT_TRUE(LoadProgramState(state, folder.File("Chipwright"), ui));
  EXPECT_EQ(state.m_interface, kInterfaceNone);
  EXPECT_EQ(state.m_instrument, kInstrumentTarvik);
  EXPECT_FALSE(ui.windowMoved);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_FALSE(FileExists(folder.File("Chipwright.ini")));
}

TEST_F(StartUp, RestoresADatabaseSpiPartWithItsSets) {
  ASSERT_TRUE(Start(Selection(0, 0, 1)));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(state.m_interface, kInterfaceSpi);
  EXPECT_EQ(state.m_manufacturerName, "Winbond");
  const MemoryDevice& part = state.m_currentSpiDevice;
  EXPECT_EQ(part.name, "W25Q128JV");
  EXPECT_EQ(part.deviceType, kDeviceFlash);
  EXPECT_EQ(part.memorySize, 16777216);
  EXPECT_EQ(state.m_currentSpiInstructions.chipErase, 0xC7);
  EXPECT_EQ(state.m_currentEraseSet.ber1SizeKb, -1);  // erase set 2
  EXPECT_EQ(state.m_currentEraseSet.cerOpcode, 0x60);
  EXPECT_EQ(state.m_currentDualQuadSet.qor, 0x6B);
  EXPECT_EQ(state.m_currentQuadModeSet.Method(true), kQuadWrsr2);  // quad-mode set 2
  EXPECT_EQ(state.m_currentQuadModeSet.Data2(true), 0x02);
}

TEST_F(StartUp, RestoresADatabaseI2cPart) {
  ASSERT_TRUE(Start(Selection(1, 0, 1)));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(state.m_interface, kInterfaceI2c);
  EXPECT_EQ(state.m_manufacturerName, "Microchip");
  EXPECT_EQ(state.m_currentI2cDevice.name, "24LC02B");
  EXPECT_EQ(state.m_currentI2cDevice.deviceAddress, 0xA0);
  EXPECT_EQ(state.m_currentI2cDevice.pageSize, 8);
}

TEST_F(StartUp, SavedPartOutOfRangeIsResetWithTheMessage) {
  const int cases[][3] = {{0, 0, 4}, {0, 0, -1}, {0, 2, 0}, {0, 5, 3}, {1, 0, 2}, {1, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c[0]) + "/" + std::to_string(c[1]) + "/" + std::to_string(c[2]));
    ProgramState fresh;
    RecordingUserInterface freshUi;
    folder.Write("EEPROMData.ini", kDatabase);
    folder.Write("Chipwright.ini", Selection(c[0], c[1], c[2]));
    ASSERT_TRUE(LoadProgramState(fresh, folder.File("Chipwright"), freshUi));
    ASSERT_EQ(freshUi.messages.size(), 1u);
    EXPECT_EQ(freshUi.messages[0].text, kResetMessage);
    EXPECT_EQ(fresh.m_interface, kInterfaceNone);
    EXPECT_EQ(fresh.m_manufacturerIndex, 0);
    EXPECT_EQ(fresh.m_partIndex, 0);
  }
}

TEST_F(StartUp, SavedPartTheDatabaseRefusesIsResetWithItsReason) {
  ASSERT_TRUE(Start(Selection(0, 0, 2)));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            "EEPROMData.ini [SPI_Device] Device01_003 「Broken」は使用できません。\n"
            "命令セット番号 9 に当たる SPI_Inst がありません (SPI_Inst は 2 件)。\n\n"
            "前回の保存データはリセットされます。");
  EXPECT_EQ(state.m_interface, kInterfaceNone);
  EXPECT_EQ(state.m_partIndex, 0);
  EXPECT_EQ(state.m_currentSpiDevice.name, "");
}

// Numbers at the ends of the int range, as a hand-edited settings file may hold them: the
// part is refused and the message counts from one without overflowing.
TEST_F(StartUp, SavedPartNumbersAtTheEndsOfTheRangeAreRefusedCleanly) {
  for (const char* selection :
       {"[Device]\nInterface=0\nManufacturer=0\nPartNumber=99999999999\n",
        "[Device]\nInterface=1\nManufacturer=2147483647\nPartNumber=0\n",
        "[Device]\nInterface=0\nManufacturer=-99999999999\nPartNumber=-2147483648\n"}) {
    SCOPED_TRACE(selection);
    ProgramState fresh;
    RecordingUserInterface freshUi;
    folder.Write("EEPROMData.ini", kDatabase);
    folder.Write("Chipwright.ini", selection);
    ASSERT_TRUE(LoadProgramState(fresh, folder.File("Chipwright"), freshUi));
    EXPECT_EQ(fresh.m_interface, kInterfaceNone);
  }
  folder.Write("EEPROMData.ini", kDatabase);
  ASSERT_TRUE(LoadProgramState(state, folder.File("Chipwright"), ui));
  std::string reason;
  EXPECT_FALSE(SelectDatabasePart(state, kInterfaceSpi, 2147483647, 2147483647, &reason));
  EXPECT_EQ(reason, "SPI のメーカー 2147483648、部品 2147483648 はデバイスデータベースにありません。");
}

TEST_F(StartUp, InterfaceOutsideTheKnownValuesSelectsNothing) {
  for (int interface : {2, -5, 2147483647}) {
    ProgramState fresh;
    RecordingUserInterface freshUi;
    folder.Write("EEPROMData.ini", kDatabase);
    folder.Write("Chipwright.ini", Selection(interface, -1, 1) + kCustomSections);
    ASSERT_TRUE(LoadProgramState(fresh, folder.File("Chipwright"), freshUi));
    EXPECT_EQ(fresh.m_interface, kInterfaceNone) << interface;
    EXPECT_TRUE(freshUi.messages.empty()) << interface;
    EXPECT_EQ(fresh.m_currentI2cDevice.name, "") << interface;
  }
}

TEST_F(StartUp, RestoresACustomSpiPartWithAllItsSets) {
  ASSERT_TRUE(Start(Selection(0, -1, 1) + kCustomSections));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(state.m_interface, kInterfaceSpi);
  EXPECT_EQ(state.m_manufacturerName, "(Custom Parameters)");
  const MemoryDevice& part = state.m_currentSpiDevice;
  EXPECT_EQ(part.name, "MyFlash");
  EXPECT_EQ(part.deviceType, kDeviceFlash);
  EXPECT_EQ(part.memorySize, 2097152);
  EXPECT_EQ(part.eraseSetIndex, 1);
  EXPECT_EQ(part.dualQuadSetIndex, 1);
  EXPECT_EQ(part.quadModeIndex, 1);
  EXPECT_EQ(state.m_currentSpiInstructions.wren, 0x06);
  EXPECT_EQ(state.m_currentSpiInstructions.chipErase, -1);
  EXPECT_EQ(state.m_currentEraseSet.ber1Opcode, 0xD8);
  EXPECT_EQ(state.m_currentEraseSet.ber1SizeKb, 64);
  EXPECT_EQ(state.m_currentDualQuadSet.dor, 0x3B);
  EXPECT_EQ(state.m_currentQuadModeSet.Data1(true), 0x40);
  EXPECT_EQ(state.m_customSpiDevice.name, "MyFlash");
}

TEST_F(StartUp, RestoresACustomI2cPart) {
  ASSERT_TRUE(Start(Selection(1, -1, 1) + kCustomSections));
  EXPECT_EQ(state.m_interface, kInterfaceI2c);
  EXPECT_EQ(state.m_manufacturerName, "(Custom Parameters)");
  EXPECT_EQ(state.m_currentI2cDevice.name, "24C02");
  EXPECT_EQ(state.m_currentI2cDevice.deviceAddress, 0xA0);
  EXPECT_EQ(state.m_currentI2cDevice.bitWidth, 8);
}

TEST_F(StartUp, DeletedCustomPartSelectsNothingSilently) {
  ASSERT_TRUE(Start(Selection(0, -1, 3) + kCustomSections));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(state.m_interface, kInterfaceNone);
  EXPECT_EQ(state.m_currentSpiDevice.name, "");
}

TEST_F(StartUp, CustomPartWithoutASizeIsNotSelected) {
  ASSERT_TRUE(Start(Selection(0, -1, 2) + kCustomSections));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_NE(ui.messages[0].text.find("NoSize"), std::string::npos);
  EXPECT_EQ(state.m_interface, kInterfaceNone);
  EXPECT_EQ(state.m_currentSpiDevice.name, "");
}

TEST_F(StartUp, SelectionKeepsSetsWhoseNumberIsNotPositive) {
  ASSERT_TRUE(Start(Selection(0, 0, 0)));
  ASSERT_EQ(state.m_currentSpiDevice.name, "W25Q32JV");
  EXPECT_EQ(state.m_currentQuadModeSet.Method(true), kQuadWrsr1);
  ASSERT_TRUE(SelectDatabasePart(state, kInterfaceSpi, 0, 3));
  EXPECT_EQ(state.m_currentSpiDevice.name, "NoSets");
  EXPECT_EQ(state.m_currentSpiInstructions.chipErase, -1);
  EXPECT_EQ(state.m_currentEraseSet.ber1SizeKb, 32);            // still set 1
  EXPECT_EQ(state.m_currentQuadModeSet.Method(true), kQuadWrsr1);  // still set 1
  EXPECT_EQ(state.m_partIndex, 3);

  std::string reason;
  EXPECT_FALSE(SelectDatabasePart(state, kInterfaceSpi, 0, 2, &reason));
  EXPECT_NE(reason.find("Broken"), std::string::npos);
  EXPECT_FALSE(SelectDatabasePart(state, kInterfaceI2c, 0, 9, &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(SelectDatabasePart(state, static_cast<InterfaceKind>(3), 0, 0, &reason));
  EXPECT_EQ(state.m_currentSpiDevice.name, "NoSets");  // nothing changed
  EXPECT_EQ(state.m_partIndex, 3);
  EXPECT_EQ(state.m_interface, kInterfaceSpi);
}

TEST_F(StartUp, ReleaseSavesTheCustomSelectionAndKeepsTheRest) {
  ASSERT_TRUE(Start(std::string("[Application]\nTarvikPowerCtrl=1\n") + kCustomSections));
  ASSERT_EQ(FindCustomEntry(state, kInterfaceSpi, "MyFlash"), 1);
  ASSERT_TRUE(ReadCustomSpiEntry(state, 1));
  state.m_interface = kInterfaceSpi;
  state.m_manufacturerIndex = -1;
  state.m_partIndex = 1;
  ui.windowX = 15;
  ui.windowY = 25;
  std::string error;
  ASSERT_TRUE(ReleaseProgramState(state, ui, &error)) << error;
  EXPECT_EQ(state.m_deviceDatabase.ManufacturerCount(kInterfaceSpi), 0);
  platform::ProfileFile saved;
  ASSERT_TRUE(saved.Load(folder.File("Chipwright.ini")));
  EXPECT_EQ(saved.GetInt("Device", "Interface", 9), 0);
  EXPECT_EQ(saved.GetInt("Device", "Manufacturer", 9), -1);
  EXPECT_EQ(saved.GetInt("Device", "PartNumber", 9), 1);
  EXPECT_EQ(saved.GetInt("Application", "LastPosX", 0), 15);
  EXPECT_EQ(saved.GetInt("Application", "TarvikPowerCtrl", 0), 1);
  EXPECT_EQ(saved.GetString("SPICustomDevice", "Device001_QuadEnable", ""), "01h, 40h");
  EXPECT_EQ(saved.GetString("I2CCustomDevice", "Device001_Name", ""), "24C02");

  // The next start finds the same part again.
  ProgramState next;
  RecordingUserInterface nextUi;
  ASSERT_TRUE(LoadProgramState(next, folder.File("Chipwright"), nextUi));
  EXPECT_EQ(next.m_interface, kInterfaceSpi);
  EXPECT_EQ(next.m_currentSpiDevice.name, "MyFlash");
}

}  // namespace
