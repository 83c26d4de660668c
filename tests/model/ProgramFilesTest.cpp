// SPDX-License-Identifier: MIT
// Where the program's files are: the database beside the program or in the installed data
// folder, the user's files beside a build or portable copy or in the XDG folder, and the
// first start there, which copies the former files whole and replaces nothing.
#include "model/ProgramFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "model/ProgramState.h"
#include "tests/support/RecordingUserInterface.h"
#include "tests/support/TempFolder.h"

using namespace chipwright;
using chipwright::test_support::FileExists;
using chipwright::test_support::ReadFileText;
using chipwright::test_support::RecordingUserInterface;
using chipwright::test_support::TempFolder;

namespace {

const char kDatabase[] =
    "[Header]\nVersion=200\n"
    "[SPI_Device]\n"
    "Manufacturer01=Winbond\nDeviceType01=1\n"
    "SPI_Inst01=03h, 02h, 04h, 06h, 05h, 01h, C7h\n"
    "Device01_001=W25Q32JV, 1, 8, 4194304, 3, 256, 0, 0, 0\n"
    "[I2C_Device]\n"
    "Manufacturer01=Microchip\n"
    "Device01_001=24LC256, A0h, 8, 32768, 2, 64\n";

const char kFormerSettings[] =
    "[Device]\nInterface=1\nManufacturer=0\nPartNumber=0\n"
    "[I2CCustomDevice]\nDevice001_Name=Kept24C02\nDevice001_MemorySize=256\n"
    "Device001_PageSize=8\nDevice001_DeviceAddress=A0h\nDevice001_AddressType=1\n";

// A tree as an installation lays it out: prefix/bin for the program, the data folder reached
// from it as the installed program reaches it, and a configuration home.
class ProgramFileTree : public ::testing::Test {
 protected:
  ProgramFileTree() {
    bin = root.File("prefix/bin") + "/";
    data = bin + CHIPWRIGHT_DATA_FROM_PROGRAM "/";
    configHome = root.File("config");
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(data);
  }

  ProgramFileFacts Facts(bool writable) const {
    ProgramFileFacts facts;
    facts.programFolder = bin;
    facts.installedDataFolder = data;
    facts.userConfigHome = configHome;
    facts.programFolderWritable = writable;
    return facts;
  }

  std::string UserFolder() const { return configHome + "/Chipwright/"; }

  TempFolder root;
  std::string bin, data, configHome;
};

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST_F(ProgramFileTree, PlacesFollowTheDatabaseAndTheFolderRights) {
  struct Case {
    const char* name;
    bool databaseBeside, databaseInstalled, writable, configKnown;
    bool databaseFromData, userFilesBeside;
  };
  const Case cases[] = {
      {"build folder", true, false, true, true, false, true},
      {"portable copy beside an installed tree", true, true, true, true, false, true},
      {"read-only portable copy", true, false, false, true, false, false},
      {"installed, folder writable (root)", false, true, true, true, true, false},
      {"installed", false, true, false, true, true, false},
      {"no database anywhere", false, false, false, true, false, false},
      {"read-only, no configuration home", true, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(bin + "EEPROMData.ini");
    std::filesystem::remove(data + "EEPROMData.ini");
    if (c.databaseBeside) WriteText(bin + "EEPROMData.ini", kDatabase);
    if (c.databaseInstalled) WriteText(data + "EEPROMData.ini", kDatabase);
    ProgramFileFacts facts = Facts(c.writable);
    if (!c.configKnown) facts.userConfigHome.clear();

    const ProgramFiles files = LocateProgramFiles(facts);
    EXPECT_EQ(files.deviceDatabase, (c.databaseFromData ? data : bin) + "EEPROMData.ini");
    EXPECT_EQ(files.userFolder, c.userFilesBeside ? bin : UserFolder());
    EXPECT_EQ(files.formerUserFolder, c.userFilesBeside ? "" : bin);
  }
}

TEST_F(ProgramFileTree, FactsOfARealFolder) {
  const ProgramFileFacts facts = ProgramFileFactsFor(bin);
  EXPECT_EQ(facts.programFolder, bin);
  EXPECT_EQ(facts.installedDataFolder, data);
  EXPECT_TRUE(facts.programFolderWritable);
  EXPECT_EQ(facts.userConfigHome, std::getenv("XDG_CONFIG_HOME"));
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(bin.c_str(), 0555), 0);
    EXPECT_FALSE(ProgramFileFactsFor(bin).programFolderWritable);
  }
}

TEST_F(ProgramFileTree, TheFormerFileIsReadUntilTheUserFolderHasOne) {
  const ProgramFiles files = LocateProgramFiles(Facts(false));
  const std::string current = UserFolder() + "Chipwright.ini";
  EXPECT_EQ(UserFilePath(files, "Chipwright.ini"), current) << "neither exists";
  WriteText(bin + "Chipwright.ini", kFormerSettings);
  EXPECT_EQ(UserFilePath(files, "Chipwright.ini"), bin + "Chipwright.ini");
  if (::geteuid() != 0) {
    // One the user cannot read is no settings of his; his new ones go to his folder.
    ASSERT_EQ(::chmod((bin + "Chipwright.ini").c_str(), 0), 0);
    EXPECT_EQ(UserFilePath(files, "Chipwright.ini"), current);
    ASSERT_EQ(::chmod((bin + "Chipwright.ini").c_str(), 0644), 0);
  }
  std::filesystem::create_directories(UserFolder());
  WriteText(current, "");
  EXPECT_EQ(UserFilePath(files, "Chipwright.ini"), current);
  // A build folder has no former folder.
  WriteText(bin + "EEPROMData.ini", kDatabase);
  EXPECT_EQ(UserFilePath(LocateProgramFiles(Facts(true)), "Chipwright.ini"), bin + "Chipwright.ini");
}

TEST_F(ProgramFileTree, FirstStartCopiesTheFormerFilesWhole) {
  const std::string sectors = "<?xml version=\"1.0\"?>\n<SectorList/>\n";
  WriteText(bin + "Chipwright.ini", kFormerSettings);
  WriteText(bin + "EEPROMSector.xml", sectors);
  const ProgramFiles files = LocateProgramFiles(Facts(false));
  std::string error;
  ASSERT_TRUE(CopyUserFilesOnFirstStart(files, &error)) << error;
  EXPECT_EQ(ReadFileText(UserFolder() + "Chipwright.ini"), kFormerSettings);
  EXPECT_EQ(ReadFileText(UserFolder() + "EEPROMSector.xml"), sectors);
  EXPECT_EQ(ReadFileText(bin + "Chipwright.ini"), kFormerSettings);
  struct stat info;
  ASSERT_EQ(::stat(configHome.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Later starts replace nothing: what the user saved in his folder stays.
  WriteText(UserFolder() + "Chipwright.ini", "[Device]\nInterface=0\n");
  ASSERT_TRUE(CopyUserFilesOnFirstStart(files, &error)) << error;
  EXPECT_EQ(ReadFileText(UserFolder() + "Chipwright.ini"), "[Device]\nInterface=0\n");
}

TEST_F(ProgramFileTree, ACopyThatCannotBeMadeLosesNothing) {
  WriteText(bin + "Chipwright.ini", kFormerSettings);
  // The configuration home is a file, so the user's folder cannot be made.
  WriteText(configHome, "not a folder");
  const ProgramFiles files = LocateProgramFiles(Facts(false));
  std::string error;
  EXPECT_FALSE(CopyUserFilesOnFirstStart(files, &error));
  EXPECT_NE(error.find(configHome), std::string::npos) << error;
  EXPECT_EQ(ReadFileText(bin + "Chipwright.ini"), kFormerSettings);
  EXPECT_EQ(ReadFileText(configHome), "not a folder");
  // Read where it lies instead.
  EXPECT_EQ(UserFilePath(files, "Chipwright.ini"), bin + "Chipwright.ini");
}

TEST_F(ProgramFileTree, AFileThatCannotBeReadIsNotCopied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  WriteText(bin + "Chipwright.ini", kFormerSettings);
  ASSERT_EQ(::chmod((bin + "Chipwright.ini").c_str(), 0), 0);
  std::string error;
  EXPECT_FALSE(CopyUserFilesOnFirstStart(LocateProgramFiles(Facts(false)), &error));
  EXPECT_NE(error.find("Chipwright.ini"), std::string::npos) << error;
  EXPECT_FALSE(FileExists(UserFolder() + "Chipwright.ini"));
}

// The window's start and end as an installed program: the database from the data folder,
// the former settings copied on the first start with the part they select and the custom
// parts they hold, and the save going to the user's folder while the former file stays.
TEST_F(ProgramFileTree, InstalledWindowStartsFromTheCopyAndSavesToTheUserFolder) {
  WriteText(data + "EEPROMData.ini", kDatabase);
  WriteText(bin + "Chipwright.ini", kFormerSettings);
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = previous ? previous : "";
  ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);

  ProgramState state;
  RecordingUserInterface ui;
  const bool started = LoadProgramState(state, bin + "chipwright", ui);
  ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  ASSERT_TRUE(started);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(state.m_deviceDbPath, data + "EEPROMData.ini");
  EXPECT_EQ(state.m_settingsPath, UserFolder() + "Chipwright.ini");
  EXPECT_EQ(state.m_sectorFilePath, UserFolder() + "EEPROMSector.xml");
  EXPECT_EQ(state.m_interface, kInterfaceI2c);
  EXPECT_EQ(state.m_currentI2cDevice.name, "24LC256");
  EXPECT_EQ(FindCustomEntry(state, kInterfaceI2c, "Kept24C02"), 1);

  state.m_adapterSettings.I2C_Freq = 400;
  std::string error;
  ASSERT_TRUE(ReleaseProgramState(state, ui, &error)) << error;
  const std::string written = ReadFileText(UserFolder() + "Chipwright.ini");
  EXPECT_NE(written.find("I2C_Freq=400"), std::string::npos) << written;
  EXPECT_NE(written.find("Device001_Name=Kept24C02"), std::string::npos) << written;
  EXPECT_EQ(ReadFileText(bin + "Chipwright.ini"), kFormerSettings);
}

}  // namespace
