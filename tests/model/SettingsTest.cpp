// SPDX-License-Identifier: MIT
// The settings file "Chipwright.ini": reading with limits and legacy corrections, and saving
// that keeps everything else and never leaves half a file.
#include "model/Settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

#include "platform/ProfileFile.h"
#include "tests/support/RecordingUserInterface.h"
#include "tests/support/TempFolder.h"

using namespace chipwright;
using chipwright::test_support::FileExists;
using chipwright::test_support::ReadFileText;
using chipwright::test_support::RecordingUserInterface;
using chipwright::test_support::TempFolder;

namespace {

// Parses the text in memory, so no settings path is involved, and hands back the resulting state.
// The window position is not part of that state: it reaches the interface object, which the caller
// passes in to inspect afterwards.
ProgramState Apply(const std::string& text, RecordingUserInterface* ui) {
  ProgramState state;
  ApplySettings(platform::ProfileFile::FromText(text), state, *ui);
  return state;
}

// The clock ranges the adapter settings offer: the KOR-TARVIK2 1-50000 kHz on SPI and
// 1-5000 on I2C, the legacy KOR-TARVIK 1-12000 and 47-1000.
TEST(AdapterClockRange, IsTheSettingsRangeOfEachAdapterAndBus) {
  // Both limits are in kHz and inclusive, as the exact comparisons below require.
  struct Case {
    Instrument instrument;
    InterfaceKind interface;
    int low, high;
  };
  for (const Case& c : {Case{kInstrumentTarvik2, kInterfaceSpi, 1, 50000}, Case{kInstrumentTarvik2, kInterfaceI2c, 1, 5000},
                        Case{kInstrumentTarvik, kInterfaceSpi, 1, 12000}, Case{kInstrumentTarvik, kInterfaceI2c, 47, 1000}}) {
    const ClockRangeKhz range = AdapterClockRange(c.instrument, c.interface);
    EXPECT_EQ(range.low, c.low) << InstrumentName(c.instrument) << " " << InterfaceName(c.interface);
    EXPECT_EQ(range.high, c.high) << InstrumentName(c.instrument) << " " << InterfaceName(c.interface);
  }
}

// The selected part's bus: 0 SPI, 1 I2C, and anything else (or nothing) no part; saved as
// 0, 1 and -1.
TEST(LoadSettings, InterfaceIsSpiI2cOrNoPart) {
  struct Case {
    const char* text;
    InterfaceKind interface;
  };
  // The values just outside the valid pair (-1 and 2), a key with an empty value and a missing key
  // must all end as no part, so that an unknown number never selects a bus.
  for (const Case& c : {Case{"Interface=0", kInterfaceSpi}, Case{"Interface=1", kInterfaceI2c},
                        Case{"Interface=-1", kInterfaceNone}, Case{"Interface=2", kInterfaceNone},
                        Case{"Interface=-2", kInterfaceNone}, Case{"Interface=2147483647", kInterfaceNone},
                        Case{"Interface=", kInterfaceNone}, Case{"", kInterfaceNone}}) {
    RecordingUserInterface ui;
    EXPECT_EQ(Apply(std::string("[Device]\n") + c.text + "\n", &ui).m_interface, c.interface) << c.text;
  }
  // The saving direction: no part is written as -1, whatever number the enumerator itself has.
  for (const auto& [interface, stored] : {std::pair{kInterfaceSpi, 0}, std::pair{kInterfaceI2c, 1},
                                          std::pair{kInterfaceNone, -1}}) {
    // The profile starts empty, so the text checked below can only come from StoreSettings. The
    // empty fallback in GetString matches none of the expected numbers, which makes an unwritten
    // key fail.
    platform::ProfileFile file;
    ProgramState state;
    state.m_interface = interface;
    RecordingUserInterface ui;
    StoreSettings(state, ui, &file);
    EXPECT_EQ(file.GetString("Device", "Interface", ""), std::to_string(stored));
  }
}

// The path names a file that was never written in a fresh folder. Loading must then leave usable
// defaults, show no message and leave the window alone.
TEST(LoadSettings, NoFileGivesTheDefaults) {
  TempFolder folder;
  ProgramState state;
  state.m_settingsPath = folder.File("Chipwright.ini");
  RecordingUserInterface ui;
  LoadSettings(state, ui);
  EXPECT_FALSE(ui.windowMoved);
  EXPECT_EQ(state.m_interface, kInterfaceNone);
  EXPECT_EQ(state.m_manufacturerIndex, 0);
  EXPECT_EQ(state.m_partIndex, 0);
  EXPECT_EQ(state.m_instrument, kInstrumentTarvik);
  EXPECT_EQ(state.m_tarvikPowerCtrl, 0);
  EXPECT_EQ(state.m_autoErase, 0);
  const AdapterSettings& s = state.m_adapterSettings;
  EXPECT_EQ(s.SPI_Freq, 100);
  EXPECT_EQ(s.SPI_Interval, 0);
  EXPECT_EQ(s.SPI_Mode, kSpiSingle);
  EXPECT_EQ(s.I2C_Freq, 100);
  EXPECT_EQ(s.I2C_Interval, 0);
  EXPECT_EQ(s.I2C_Mode, kI2cStandardFast);
  EXPECT_EQ(s.PowerCtrl, 1);
  EXPECT_EQ(s.PowerLevel, 2);
  EXPECT_TRUE(ui.messages.empty());
  // Loading must not create the file; only a save does.
  EXPECT_FALSE(FileExists(state.m_settingsPath));
}

// Each value differs from the default checked in NoFileGivesTheDefaults, so a key that is not read
// shows up as its default. Instrument=1 matters too: with the legacy adapter SPI_Freq 24000 would
// come back as 12000, I2C_Freq 3400 as 1000 and PowerLevel 16 as 2.
TEST(LoadSettings, ReadsEveryKey) {
  RecordingUserInterface ui;
  ProgramState state = Apply(
      "[Application]\nLastPosX=120\nLastPosY=-40\nTarvikPowerCtrl=1\n"
      "[Device]\nInterface=0\nManufacturer=-1\nPartNumber=3\n"
      "[KOR_TARVIK]\nInstrument=1\nSPI_Freq=24000\nSPI_Interval=5\nSPI_Mode=2\nI2C_Freq=3400\n"
      "I2C_Interval=7\nI2C_Mode=1\nPowerCtrl=0\nPowerLevel=16\nAutoErase=1\n",
      &ui);
  EXPECT_TRUE(ui.windowMoved);
  EXPECT_EQ(ui.windowX, 120);
  // A negative coordinate is a valid position and must pass through unlimited.
  EXPECT_EQ(ui.windowY, -40);
  // TarvikPowerCtrl from [Application] and PowerCtrl from [KOR_TARVIK] are separate settings. The
  // file gives them opposite values, 1 and 0, so mixing them up fails here or at the PowerCtrl
  // check below.
  EXPECT_EQ(state.m_tarvikPowerCtrl, 1);
  EXPECT_EQ(state.m_interface, kInterfaceSpi);
  EXPECT_EQ(state.m_manufacturerIndex, -1);
  EXPECT_EQ(state.m_partIndex, 3);
  EXPECT_EQ(state.m_instrument, kInstrumentTarvik2);
  EXPECT_EQ(state.m_autoErase, 1);
  const AdapterSettings& s = state.m_adapterSettings;
  EXPECT_EQ(s.SPI_Freq, 24000);
  EXPECT_EQ(s.SPI_Interval, 5);
  EXPECT_EQ(s.SPI_Mode, kSpiQuad);
  EXPECT_EQ(s.I2C_Freq, 3400);
  EXPECT_EQ(s.I2C_Interval, 7);
  EXPECT_EQ(s.I2C_Mode, kI2cHighSpeed);
  EXPECT_EQ(s.PowerCtrl, 0);
  EXPECT_EQ(s.PowerLevel, 16);
}

// How often a program is run again when the adapter asks: 3 by default, 0-100.
TEST(LoadSettings, RunAgainLimitIsReadAndKeptInItsRange) {
  // The first entry leaves the key out and gets the default 3. The last does not fit in a 32-bit
  // int and must end at the upper limit 100, not wrap round or fall back to 3.
  const std::pair<const char*, int> cases[] = {
      {"", 3}, {"RunAgainLimit=0\n", 0}, {"RunAgainLimit=7\n", 7},
      {"RunAgainLimit=-1\n", 0}, {"RunAgainLimit=99999999999\n", 100}};
  for (const auto& [line, limit] : cases) {
    SCOPED_TRACE(line);
    RecordingUserInterface ui;
    const ProgramState state = Apply(std::string("[KOR_TARVIK]\nInstrument=1\n") + line, &ui);
    EXPECT_EQ(state.m_adapterSettings.RunAgainLimit, limit);
  }
}

// LastPosX alone decides whether the window moves. LastPosY without it is ignored, and a LastPosX
// with nothing after the equals sign counts as absent.
TEST(LoadSettings, WindowMovesOnlyWhenLastPosXHasAValue) {
  for (const char* text : {"[Application]\nLastPosY=50\n", "[Application]\nLastPosX=\nLastPosY=50\n"}) {
    RecordingUserInterface ui;
    Apply(text, &ui);
    EXPECT_FALSE(ui.windowMoved) << text;
  }
  RecordingUserInterface ui;
  // With only LastPosX given, the window still moves and the missing LastPosY is taken as 0.
  Apply("[Application]\nLastPosX=7\n", &ui);
  EXPECT_TRUE(ui.windowMoved);
  EXPECT_EQ(ui.windowX, 7);
  EXPECT_EQ(ui.windowY, 0);
}

// The same values are applied twice with only Instrument changed. The legacy adapter cuts the
// clocks to the top of its ranges (20000 to 12000, 3400 to 1000), drops both modes to their basic
// setting and turns PowerLevel 16 into 2.
TEST(LoadSettings, LegacyAdapterCorrections) {
  const char* values = "SPI_Freq=20000\nI2C_Freq=3400\nI2C_Mode=2\nSPI_Mode=1\nPowerLevel=16\n";
  RecordingUserInterface ui;
  ProgramState legacy = Apply(std::string("[KOR_TARVIK]\nInstrument=0\n") + values, &ui);
  EXPECT_EQ(legacy.m_adapterSettings.SPI_Freq, 12000);
  EXPECT_EQ(legacy.m_adapterSettings.I2C_Freq, 1000);
  EXPECT_EQ(legacy.m_adapterSettings.I2C_Mode, kI2cStandardFast);
  EXPECT_EQ(legacy.m_adapterSettings.SPI_Mode, kSpiSingle);
  EXPECT_EQ(legacy.m_adapterSettings.PowerLevel, 2);
  // The second-generation adapter keeps all five values, which shows that they are valid in
  // themselves and that the changes above depend on the adapter.
  ProgramState second = Apply(std::string("[KOR_TARVIK]\nInstrument=1\n") + values, &ui);
  EXPECT_EQ(second.m_adapterSettings.SPI_Freq, 20000);
  EXPECT_EQ(second.m_adapterSettings.I2C_Freq, 3400);
  EXPECT_EQ(second.m_adapterSettings.I2C_Mode, kI2cUltraFast);
  EXPECT_EQ(second.m_adapterSettings.SPI_Mode, kSpiDual);
  EXPECT_EQ(second.m_adapterSettings.PowerLevel, 16);
  // The legacy adapter keeps 5.0 V.
  ProgramState five = Apply("[KOR_TARVIK]\nPowerLevel=4\nSPI_Freq=12000\nI2C_Freq=1000\n", &ui);
  // This text has no Instrument key, so the default, legacy adapter applies. Both clocks sit
  // exactly on its upper limits and must stay as they are.
  EXPECT_EQ(five.m_adapterSettings.PowerLevel, 4);
  EXPECT_EQ(five.m_adapterSettings.SPI_Freq, 12000);
  EXPECT_EQ(five.m_adapterSettings.I2C_Freq, 1000);
}

// One key set to one value, with all five results expected from it. A row therefore also checks
// that limiting one setting leaves the other four at their usual values: modes 0 and 0, PowerCtrl
// 1, PowerLevel 2.
struct LimitCase {
  const char* key;
  const char* value;
  int instrument;  // expected m_instrument, as the settings store it
  int spiMode, i2cMode, powerCtrl, powerLevel;
};

class LoadSettingsLimits : public ::testing::TestWithParam<LimitCase> {};

// Values outside their documented sets are limited when read (second-generation adapter, so
// that no legacy correction hides the limit).
TEST_P(LoadSettingsLimits, OutOfSetValuesAreLimited) {
  const LimitCase& c = GetParam();
  RecordingUserInterface ui;
  std::string text = "[KOR_TARVIK]\n";
  // A row that tests Instrument supplies the key itself; adding the line here as well would put
  // the key in the file twice.
  if (std::string(c.key) != "Instrument") text += "Instrument=1\n";
  text += std::string(c.key) + "=" + c.value + "\n";
  ProgramState state = Apply(text, &ui);
  // The state holds an enumerator, so it is turned back into the number the file uses before it is
  // compared with the row.
  EXPECT_EQ(SettingOfInstrument(state.m_instrument), c.instrument);
  EXPECT_EQ(static_cast<int>(state.m_adapterSettings.SPI_Mode), c.spiMode);
  EXPECT_EQ(static_cast<int>(state.m_adapterSettings.I2C_Mode), c.i2cMode);
  EXPECT_EQ(state.m_adapterSettings.PowerCtrl, c.powerCtrl);
  EXPECT_EQ(state.m_adapterSettings.PowerLevel, c.powerLevel);
}

// What a bad value becomes depends on the key. Instrument and both modes fall to 0 and PowerLevel
// to 2, their defaults, but PowerCtrl 5 or -1 becomes 0 although a missing key gives 1. A
// PowerLevel too big for an int also gives 2, unlike RunAgainLimit, which goes to its upper limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSettingsLimits,
    ::testing::Values(LimitCase{"Instrument", "2", 0, 0, 0, 1, 2},
                      LimitCase{"Instrument", "-1", 0, 0, 0, 1, 2},
                      LimitCase{"SPI_Mode", "3", 1, 0, 0, 1, 2},
                      LimitCase{"SPI_Mode", "-1", 1, 0, 0, 1, 2},
                      LimitCase{"SPI_Mode", "2", 1, 2, 0, 1, 2},
                      LimitCase{"I2C_Mode", "7", 1, 0, 0, 1, 2},
                      LimitCase{"I2C_Mode", "1", 1, 0, 1, 1, 2},
                      LimitCase{"PowerCtrl", "5", 1, 0, 0, 0, 2},
                      LimitCase{"PowerCtrl", "-1", 1, 0, 0, 0, 2},
                      LimitCase{"PowerCtrl", "0", 1, 0, 0, 0, 2},
                      LimitCase{"PowerLevel", "3", 1, 0, 0, 1, 2},
                      LimitCase{"PowerLevel", "0", 1, 0, 0, 1, 2},
                      LimitCase{"PowerLevel", "32", 1, 0, 0, 1, 32},
                      LimitCase{"PowerLevel", "4", 1, 0, 0, 1, 4},
                      LimitCase{"PowerLevel", "99999999999", 1, 0, 0, 1, 2}));

TEST(LoadSettings, HostileFilesGiveDefaultsAndWriteNothing) {
  TempFolder folder;
  // The first case needs its explicit length, since a plain literal would end at the first zero
  // byte: 5 leading bytes, 8 for the section name, 1 zero and 11 for the key make 25. The count
  // has to change with the literal.
  const std::string cases[] = {
      std::string("\0\0\0\xFF\xFE[Device]\0Interface=1", 25),
      "[Device]\nInterface=" + std::string(100000, '7') + "\n",
      "[KOR_TARVIK\nSPI_Freq",
      "[Device]\nInterface=1\n[Device]\nInterface=0\n[device]\ninterface=0\n",
  };
  // Matched to the cases by index, so both arrays must grow together. The last case repeats the
  // section and also spells it in lower case; the first value, 1, wins and gives I2C.
  const InterfaceKind expectedInterface[] = {kInterfaceNone, kInterfaceNone, kInterfaceNone, kInterfaceI2c};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    ProgramState state;
    state.m_settingsPath = folder.Write("Chipwright.ini", cases[i]);
    RecordingUserInterface ui;
    LoadSettings(state, ui);
    EXPECT_EQ(state.m_interface, expectedInterface[i]);
    EXPECT_EQ(state.m_adapterSettings.SPI_Freq, 100);
    // Compares the bytes on disk, zero bytes included, to show that loading did not write a tidied
    // version back.
    EXPECT_EQ(ReadFileText(state.m_settingsPath), cases[i]);
  }
}

// The file is compared as a whole, so order counts as well as values. An existing key is changed
// in place (Interface 1 to 0), new keys go to the end of their section, and a missing section is
// added at the end of the file. The comment line and the custom part come through untouched.
TEST(SaveSettings, WritesEveryValueAndKeepsTheRest) {
  TempFolder folder;
  ProgramState state;
  state.m_settingsPath = folder.Write(
      "Chipwright.ini",
      "; user notes\n[Application]\nTarvikPowerCtrl=1\n[SPICustomDevice]\nDevice001_Name=My\n"
      "Device001_MemorySize=256\n[Device]\nInterface=1\n");
  state.m_interface = kInterfaceSpi;
  state.m_manufacturerIndex = -1;
  state.m_partIndex = 1;
  state.m_instrument = kInstrumentTarvik2;
  state.m_adapterSettings.SPI_Freq = 24000;
  state.m_adapterSettings.PowerLevel = 32;
  state.m_autoErase = 1;
  RecordingUserInterface ui;
  // The position to save is asked of the interface at the time of saving; the state does not carry
  // it.
  ui.windowX = 300;
  ui.windowY = 200;
  std::string error;
  ASSERT_TRUE(SaveSettings(state, ui, &error)) << error;
  EXPECT_EQ(ReadFileText(state.m_settingsPath),
            "; user notes\n"
            "[Application]\n"
            "TarvikPowerCtrl=1\n"
            "LastPosX=300\n"
            "LastPosY=200\n"
            "[SPICustomDevice]\n"
            "Device001_Name=My\n"
            "Device001_MemorySize=256\n"
            "[Device]\n"
            "Interface=0\n"
            "Manufacturer=-1\n"
            "PartNumber=1\n"
            "[KOR_TARVIK]\n"
            "Instrument=1\n"
            "SPI_Freq=24000\n"
            "SPI_Interval=0\n"
            "SPI_Mode=0\n"
            "I2C_Freq=100\n"
            "I2C_Interval=0\n"
            "I2C_Mode=0\n"
            "PowerCtrl=1\n"
            "PowerLevel=32\n"
            "AutoErase=1\n");
}

TEST(SaveSettings, AFileWithOnlyTarvikPowerCtrlKeepsIt) {
  TempFolder folder;
  ProgramState state;
  state.m_settingsPath = folder.Write("Chipwright.ini", "[Application]\nTarvikPowerCtrl=1\n");
  RecordingUserInterface ui;
  // Loading first makes this a full round trip, as when the program starts and closes again.
  LoadSettings(state, ui);
  ASSERT_TRUE(SaveSettings(state, ui));
  platform::ProfileFile saved;
  ASSERT_TRUE(saved.Load(state.m_settingsPath));
  EXPECT_EQ(saved.GetInt("Application", "TarvikPowerCtrl", 0), 1);
  // The fallback 5 is never stored for a bus, so reading -1 proves that the key was written and
  // not merely missing.
  EXPECT_EQ(saved.GetInt("Device", "Interface", 5), -1);
}

TEST(SaveSettings, WithoutAWindowThePositionIsLeftAsItWas) {
  TempFolder folder;
  ProgramState state;
  state.m_settingsPath = folder.Write("Chipwright.ini", "[Application]\nLastPosX=11\nLastPosY=22\n");
  RecordingUserInterface ui;
  // Without a window there is no position to record. The save must still succeed, and writing
  // zeros here would lose the place the user last chose.
  ui.hasWindow = false;
  ASSERT_TRUE(SaveSettings(state, ui));
  platform::ProfileFile saved;
  ASSERT_TRUE(saved.Load(state.m_settingsPath));
  EXPECT_EQ(saved.GetInt("Application", "LastPosX", 0), 11);
  EXPECT_EQ(saved.GetInt("Application", "LastPosY", 0), 22);
}

TEST(SaveSettings, CreatesTheFileWhenMissing) {
  TempFolder folder;
  ProgramState state;
  state.m_settingsPath = folder.File("Chipwright.ini");
  RecordingUserInterface ui;
  ASSERT_TRUE(SaveSettings(state, ui));
  platform::ProfileFile saved;
  ASSERT_TRUE(saved.Load(state.m_settingsPath));
  // The state was never loaded, so 100 is the value a fresh ProgramState carries. The fallback 0
  // would expose a missing key.
  EXPECT_EQ(saved.GetInt("KOR_TARVIK", "SPI_Freq", 0), 100);
}

// A settings file that exists but cannot be read is not replaced by one without its custom
// parts.
TEST(SaveSettings, UnreadableFileIsNotOverwritten) {
  TempFolder folder;
  ProgramState state;
  state.m_settingsPath = folder.File("Chipwright.ini");
  // A directory under the file's name exists but cannot be read as a file. Unlike permission bits,
  // this also holds when the tests run as root.
  ASSERT_EQ(::mkdir(state.m_settingsPath.c_str(), 0700), 0);
  RecordingUserInterface ui;
  std::string error;
  EXPECT_FALSE(SaveSettings(state, ui, &error));
  EXPECT_NE(error.find("Chipwright.ini"), std::string::npos) << error;
  struct stat info;
  // The directory must still be there, not swapped for a new regular file.
  ASSERT_EQ(::stat(state.m_settingsPath.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST(SaveSettings, FailedSaveLeavesThePreviousFileWhole) {
  TempFolder folder;
  // Large enough that the new file cannot be written under the size limit below.
  std::string previous = "[SPICustomDevice]\n";
  // Adding 1000 and dropping the first digit pads the number to three places: 7 gives 1007, then
  // 007, so the key is Device007_Name. The finished text is 2310 bytes long.
  for (int i = 1; i <= 100; ++i)
    previous += "Device" + std::to_string(1000 + i).substr(1) + "_Name=Part " + std::to_string(i) + "\n";
  ProgramState state;
  state.m_settingsPath = folder.Write("Chipwright.ini", previous);
  RecordingUserInterface ui;
  // By default this signal ends the process when a write passes the size limit. Ignored, the write
  // fails with an error instead, which SaveSettings can then report.
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered, here to 1155 bytes, because a process without privileges could
  // not raise a lowered hard limit again.
  small.rlim_cur = previous.size() / 2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  bool ok = SaveSettings(state, ui, &error);
  // The limit covers the whole process, so it is restored before any check on the result. That is
  // why the outcome is kept in a variable: an assertion on the call itself could leave the test
  // with the limit still in force.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.empty());
  // Writing over the old file in place would have left it shortened. The comparison holds only if
  // the old file stays intact until the new content has been written in full.
  EXPECT_EQ(ReadFileText(state.m_settingsPath), previous);
}

}  // namespace
