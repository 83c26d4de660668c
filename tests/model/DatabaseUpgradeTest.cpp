// SPDX-License-Identifier: MIT
// The shipped database against the one it replaced (fixtures/EEPROMData-862parts.ini, the
// file as it was before its lists were split at the first part with four address bytes): a
// settings file saved with the earlier file selects the same part, with the same record and
// sets, under the new one; the earlier file still loads as it did; and a reader of
// [SPI_Device] alone sees no part above 16 MiB and restores no saved selection of one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/CustomParts.h"
#include "model/DeviceDatabase.h"
#include "model/ProgramState.h"
#include "model/Settings.h"
#include "platform/ProfileFile.h"
#include "tests/support/RecordingUserInterface.h"
#include "tests/support/TempFolder.h"

namespace chipwright {
namespace {

using test_support::ReadFileText;
using test_support::RecordingUserInterface;
using test_support::TempFolder;

std::string SourceDir() {
  const char* dir = std::getenv("CHIPWRIGHT_SOURCE_DIR");
  return dir != nullptr && *dir != '\0' ? dir : ".";
}
std::string EarlierDatabasePath() {
  return SourceDir() + "/tests/model/fixtures/EEPROMData-862parts.ini";
}
std::string ShippedDatabasePath() { return SourceDir() + "/data/EEPROMData.ini"; }
std::string EarlierSettings() {
  return ReadFileText(SourceDir() + "/tests/model/fixtures/Chipwright-BY25Q256FS.ini");
}

DeviceDatabase LoadDatabase(const std::string& path) {
  DeviceDatabase database;
  EXPECT_TRUE(database.Load(path)) << path;
  return database;
}

// The database as a reader sees it that knows [SPI_Device] and [I2C_Device] only.
DeviceDatabase MainSectionsOnly(const std::string& path) {
  platform::ProfileFile file;
  EXPECT_TRUE(file.Load(path));
  file.DeleteSection("SPI_Device_Ext");
  DeviceDatabase database;
  database.LoadFrom(file);
  return database;
}

int TotalParts(const DeviceDatabase& db) {
  int total = 0;
  for (InterfaceKind interface : {kInterfaceSpi, kInterfaceI2c}) {
    for (int m = 0; m < db.ManufacturerCount(interface); ++m) total += db.PartCount(interface, m);
  }
  return total;
}

void ExpectSameRecord(const MemoryDevice& a, const MemoryDevice& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.deviceType, b.deviceType);
  EXPECT_EQ(a.instSetIndex, b.instSetIndex);
  EXPECT_EQ(a.bitWidth, b.bitWidth);
  EXPECT_EQ(a.memorySize, b.memorySize);
  EXPECT_EQ(a.addressType, b.addressType);
  EXPECT_EQ(a.pageSize, b.pageSize);
  EXPECT_EQ(a.eraseSetIndex, b.eraseSetIndex);
  EXPECT_EQ(a.dualQuadSetIndex, b.dualQuadSetIndex);
  EXPECT_EQ(a.quadModeIndex, b.quadModeIndex);
  EXPECT_EQ(a.deviceAddress, b.deviceAddress);
  EXPECT_EQ(a.flagStatusRegister, b.flagStatusRegister);
}

void ExpectSameSets(const SpiInstructionSet& a, const SpiInstructionSet& b) {
  const uint8_t ops[2][6] = {{a.read, a.write, a.wrdi, a.wren, a.rdsr, a.wrsr},
                             {b.read, b.write, b.wrdi, b.wren, b.rdsr, b.wrsr}};
  EXPECT_EQ(std::memcmp(ops[0], ops[1], 6), 0);
  EXPECT_EQ(a.chipErase, b.chipErase);
}
void ExpectSameSets(const SpiEraseSet& a, const SpiEraseSet& b) {
  const int32_t va[7] = {a.serSizeKb, a.ber1SizeKb, a.ber2SizeKb, a.serOpcode,
                         a.ber1Opcode, a.ber2Opcode, a.cerOpcode};
  const int32_t vb[7] = {b.serSizeKb, b.ber1SizeKb, b.ber2SizeKb, b.serOpcode,
                         b.ber1Opcode, b.ber2Opcode, b.cerOpcode};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(va[i], vb[i]) << "erase value " << i;
}
void ExpectSameSets(const SpiDualQuadSet& a, const SpiDualQuadSet& b) {
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}
void ExpectSameSets(const SpiQuadModeSet& a, const SpiQuadModeSet& b) {
  EXPECT_EQ(std::memcmp(a.bytes, b.bytes, sizeof a.bytes), 0);
}

// The set a part names in each of two databases, compared by content; both absent is equal.
template <class Set, class Lookup>
void ExpectSameSet(const DeviceDatabase& a, const DeviceDatabase& b, int number, Lookup lookup) {
  const Set* inA = (a.*lookup)(number);
  const Set* inB = (b.*lookup)(number);
  ASSERT_EQ(inA == nullptr, inB == nullptr) << "set " << number;
  if (inA != nullptr) ExpectSameSets(*inA, *inB);
}

TEST(DatabaseUpgrade, EveryEarlierPartKeepsItsNumberRecordAndSets) {
  const DeviceDatabase earlier = LoadDatabase(EarlierDatabasePath());
  const DeviceDatabase shipped = LoadDatabase(ShippedDatabasePath());
  ASSERT_EQ(TotalParts(earlier), 862);
  int compared = 0;
  for (InterfaceKind interface : {kInterfaceSpi, kInterfaceI2c}) {
    ASSERT_GE(shipped.ManufacturerCount(interface), earlier.ManufacturerCount(interface));
    for (int m = 0; m < earlier.ManufacturerCount(interface); ++m) {
      SCOPED_TRACE(earlier.ManufacturerName(interface, m));
      EXPECT_EQ(shipped.ManufacturerName(interface, m), earlier.ManufacturerName(interface, m));
      EXPECT_EQ(shipped.ManufacturerDeviceType(interface, m),
                earlier.ManufacturerDeviceType(interface, m));
      ASSERT_GE(shipped.PartCount(interface, m), earlier.PartCount(interface, m));
      for (int p = 0; p < earlier.PartCount(interface, m); ++p) {
        const MemoryDevice* before = earlier.Part(interface, m, p);
        const MemoryDevice* now = shipped.Part(interface, m, p);
        ASSERT_NE(before, nullptr);
        ASSERT_NE(now, nullptr) << "part " << p + 1;
        SCOPED_TRACE(before->name);
        ExpectSameRecord(*now, *before);
        if (interface != kInterfaceSpi) continue;
        ExpectSameSet<SpiInstructionSet>(shipped, earlier, now->instSetIndex,
                                         &DeviceDatabase::InstructionSet);
        ExpectSameSet<SpiEraseSet>(shipped, earlier, now->eraseSetIndex, &DeviceDatabase::EraseSet);
        ExpectSameSet<SpiDualQuadSet>(shipped, earlier, now->dualQuadSetIndex,
                                      &DeviceDatabase::DualQuadSet);
        ExpectSameSet<SpiQuadModeSet>(shipped, earlier, now->quadModeIndex,
                                      &DeviceDatabase::QuadModeSet);
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 780);
}

// The earlier file keeps its parts with four address bytes in [SPI_Device]: they load where
// they always were.
TEST(DatabaseUpgrade, TheEarlierFileLoadsAsBefore) {
  const DeviceDatabase earlier = LoadDatabase(EarlierDatabasePath());
  EXPECT_TRUE(earlier.Rejected().empty());
  EXPECT_EQ(earlier.ManufacturerCount(kInterfaceSpi), 32);
  EXPECT_EQ(earlier.ManufacturerCount(kInterfaceI2c), 6);
  int fourByte = 0;
  for (int m = 0; m < earlier.ManufacturerCount(kInterfaceSpi); ++m) {
    for (int p = 0; p < earlier.PartCount(kInterfaceSpi, m); ++p) {
      fourByte += earlier.Part(kInterfaceSpi, m, p)->addressType >= 5;
    }
  }
  EXPECT_EQ(fourByte, 175);
  const MemoryDevice* by = earlier.Part(kInterfaceSpi, 5, 6);
  ASSERT_NE(by, nullptr);
  EXPECT_EQ(by->name, "BY25Q256FS");
  EXPECT_EQ(by->addressType, 5);
}

// A program folder with a database and the earlier settings file, the [Device] keys replaced.
struct Started {
  TempFolder folder;
  ProgramState state;
  RecordingUserInterface ui;
};

void Start(Started& run, const std::string& database, InterfaceKind interface, int manufacturer,
           int part) {
  run.folder.Write("EEPROMData.ini", database);
  platform::ProfileFile settings = platform::ProfileFile::FromText(EarlierSettings());
  settings.SetInt("Device", "Interface", SettingOfInterface(interface));
  settings.SetInt("Device", "Manufacturer", manufacturer);
  settings.SetInt("Device", "PartNumber", part);
  run.folder.Write("Chipwright.ini", settings.ToText());
  ASSERT_TRUE(LoadProgramState(run.state, run.folder.File("Chipwright"), run.ui));
}

struct Selection {
  InterfaceKind interface;
  int manufacturer, part;  // as the settings keep them (0-based)
  const char* name;
  bool fourAddressBytes;
};

// First and last parts, parts with four address bytes in the middle and at the end of a
// maker's list, SPI EEPROMs, I2C parts.
const Selection kSelections[] = {
    {kInterfaceSpi, 0, 0, "AT25DL081", false},   {kInterfaceSpi, 5, 5, "BY25Q128AS", false},
    {kInterfaceSpi, 5, 6, "BY25Q256FS", true},   {kInterfaceSpi, 10, 47, "GD25B256E", true},
    {kInterfaceSpi, 10, 88, "GD55X02G", true},   {kInterfaceSpi, 6, 53, "EN25QH256", true},
    {kInterfaceSpi, 14, 30, "25LC1024", false},  {kInterfaceSpi, 31, 0, "SK25LP128", false},
    {kInterfaceI2c, 1, 27, "24LC1026", false},   {kInterfaceI2c, 5, 10, "M24512", false},
};

TEST(DatabaseUpgrade, EarlierSettingsRestoreTheSamePart) {
  const std::string earlierText = ReadFileText(EarlierDatabasePath());
  const std::string shippedText = ReadFileText(ShippedDatabasePath());
  for (const Selection& s : kSelections) {
    SCOPED_TRACE(s.name);
    Started before, now;
    Start(before, earlierText, s.interface, s.manufacturer, s.part);
    Start(now, shippedText, s.interface, s.manufacturer, s.part);
    EXPECT_TRUE(before.ui.messages.empty());
    EXPECT_TRUE(now.ui.messages.empty());
    ASSERT_EQ(now.state.m_interface, s.interface);
    EXPECT_EQ(now.state.m_manufacturerName, before.state.m_manufacturerName);
    if (s.interface == kInterfaceI2c) {
      EXPECT_EQ(now.state.m_currentI2cDevice.name, s.name);
      ExpectSameRecord(now.state.m_currentI2cDevice, before.state.m_currentI2cDevice);
      continue;
    }
    EXPECT_EQ(now.state.m_currentSpiDevice.name, s.name);
    ExpectSameRecord(now.state.m_currentSpiDevice, before.state.m_currentSpiDevice);
    ExpectSameSets(now.state.m_currentSpiInstructions, before.state.m_currentSpiInstructions);
    ExpectSameSets(now.state.m_currentEraseSet, before.state.m_currentEraseSet);
    ExpectSameSets(now.state.m_currentDualQuadSet, before.state.m_currentDualQuadSet);
    ExpectSameSets(now.state.m_currentQuadModeSet, before.state.m_currentQuadModeSet);
  }
}

// What a reader of [SPI_Device] alone makes of the shipped file: each maker's list is the
// start of the full one, with no part above 16 MiB and no 4-byte address type in it.
TEST(DatabaseUpgrade, TheMainSectionHoldsNoPartWithFourAddressBytes) {
  const DeviceDatabase full = LoadDatabase(ShippedDatabasePath());
  const DeviceDatabase mainOnly = MainSectionsOnly(ShippedDatabasePath());
  ASSERT_EQ(mainOnly.ManufacturerCount(kInterfaceSpi), full.ManufacturerCount(kInterfaceSpi));
  int hidden = 0, hiddenFourByte = 0;
  for (int m = 0; m < full.ManufacturerCount(kInterfaceSpi); ++m) {
    SCOPED_TRACE(full.ManufacturerName(kInterfaceSpi, m));
    const int seen = mainOnly.PartCount(kInterfaceSpi, m);
    ASSERT_LE(seen, full.PartCount(kInterfaceSpi, m));
    for (int p = 0; p < seen; ++p) {
      const MemoryDevice* part = mainOnly.Part(kInterfaceSpi, m, p);
      ASSERT_NE(part, nullptr);
      EXPECT_LE(part->memorySize, 16777216) << part->name;
      EXPECT_GE(part->addressType, 1) << part->name;
      EXPECT_LE(part->addressType, 4) << part->name;
      ExpectSameRecord(*part, *full.Part(kInterfaceSpi, m, p));
    }
    for (int p = seen; p < full.PartCount(kInterfaceSpi, m); ++p) {
      ++hidden;
      hiddenFourByte += full.Part(kInterfaceSpi, m, p)->addressType >= 5;
    }
  }
  EXPECT_EQ(hiddenFourByte, 175);
  EXPECT_GE(hidden, hiddenFourByte);
}

// Such a reader's restore of a part it does not list takes the reset path, and restores a part
// it lists as the full reader does.
TEST(DatabaseUpgrade, AReaderOfTheMainSectionResetsASelectionOfAFourBytePart) {
  platform::ProfileFile file;
  ASSERT_TRUE(file.Load(ShippedDatabasePath()));
  file.DeleteSection("SPI_Device_Ext");
  const std::string mainOnly = file.ToText();
  for (const Selection& s : kSelections) {
    SCOPED_TRACE(s.name);
    Started run;
    Start(run, mainOnly, s.interface, s.manufacturer, s.part);
    if (!s.fourAddressBytes) {
      EXPECT_TRUE(run.ui.messages.empty());
      EXPECT_EQ(run.state.m_interface, s.interface);
      const MemoryDevice& part =
          s.interface == kInterfaceSpi ? run.state.m_currentSpiDevice : run.state.m_currentI2cDevice;
      EXPECT_EQ(part.name, s.name);
      continue;
    }
    ASSERT_EQ(run.ui.messages.size(), 1u);
    EXPECT_EQ(run.ui.messages.front().text, kSelectionResetMessage);
    EXPECT_EQ(run.state.m_interface, kInterfaceNone);
    EXPECT_EQ(run.state.m_manufacturerIndex, 0);
    EXPECT_EQ(run.state.m_partIndex, 0);
  }
}

// A custom SPI part with four address bytes, kept as the custom dialog keeps it: restored by
// its entry number here; a reader of "SPICustomDevice" alone finds no entry of that number
// and selects nothing, as for any entry that is gone.
TEST(DatabaseUpgrade, ACustomPartWithFourAddressBytesIsRestoredHereOnly) {
  CustomSpiEntry small, big;
  small.entryName = "Small";
  small.memorySize = 4194304;
  small.pageSize = 256;
  small.addressType = 3;
  big = small;
  big.entryName = "Big";
  big.memorySize = 33554432;
  big.addressType = 6;
  platform::ProfileFile settings = platform::ProfileFile::FromText(EarlierSettings());
  StoreCustomSpiSection({small, big}, &settings);
  settings.SetInt("Device", "Interface", SettingOfInterface(kInterfaceSpi));
  settings.SetInt("Device", "Manufacturer", -1);
  settings.SetInt("Device", "PartNumber", 2);
  const std::string database = ReadFileText(ShippedDatabasePath());

  struct Case {
    bool mainSectionOnly;
    InterfaceKind interface;
    const char* name;
  };
  for (const Case& c : {Case{false, kInterfaceSpi, "Big"}, Case{true, kInterfaceNone, ""}}) {
    SCOPED_TRACE(c.mainSectionOnly ? "SPICustomDevice alone" : "both sections");
    platform::ProfileFile file = settings;
    if (c.mainSectionOnly) file.DeleteSection(kSpiCustomContinuedSection);
    Started run;
    run.folder.Write("EEPROMData.ini", database);
    run.folder.Write("Chipwright.ini", file.ToText());
    ASSERT_TRUE(LoadProgramState(run.state, run.folder.File("Chipwright"), run.ui));
    EXPECT_TRUE(run.ui.messages.empty());
    EXPECT_EQ(run.state.m_interface, c.interface);
    if (c.interface == kInterfaceSpi) {
      EXPECT_EQ(run.state.m_currentSpiDevice.name, c.name);
      EXPECT_EQ(run.state.m_currentSpiDevice.addressType, 6);
      EXPECT_EQ(run.state.m_currentSpiDevice.memorySize, 33554432);
    }
  }
}

}  // namespace
}  // namespace chipwright
