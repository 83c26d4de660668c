// SPDX-License-Identifier: MIT
// The supply range of a part and the check of a chosen supply voltage against it.
#include "model/SupplyVoltage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/CustomParts.h"
#include "model/DeviceDatabase.h"
#include "model/Records.h"
#include "platform/ProfileFile.h"

using namespace chipwright;

namespace {

// 1.8, 2.5, 3.3 and 5.0 V as the settings keep them.
constexpr int kLevel1V8 = 16, kLevel2V5 = 32, kLevel3V3 = 2, kLevel5V0 = 4;

double VoltsOf(int level) {
  std::optional<double> volts = PowerLevelVolts(level);
  EXPECT_TRUE(volts.has_value()) << level;
  return volts.value_or(0);
}

TEST(SupplyVoltage, PowerLevelsAreTheFourSupplies) {
  EXPECT_DOUBLE_EQ(VoltsOf(kLevel1V8), 1.8);
  EXPECT_DOUBLE_EQ(VoltsOf(kLevel2V5), 2.5);
  EXPECT_DOUBLE_EQ(VoltsOf(kLevel3V3), 3.3);
  EXPECT_DOUBLE_EQ(VoltsOf(kLevel5V0), 5.0);
  for (int other : {0, 1, 3, 5, 8, 64, -1}) EXPECT_FALSE(PowerLevelVolts(other)) << other;
}

TEST(SupplyVoltage, RangesParseInTheTablesForm) {
  struct Case {
    const char* text;
    bool ok;
    double low, high;
  } cases[] = {
      {"1.7-1.95", true, 1.7, 1.95}, {"2.7-3.6", true, 2.7, 3.6},   {" 1.65-2.0 ", true, 1.65, 2.0},
      {"3.3-3.3", true, 3.3, 3.3},   {"unknown", false, 0, 0},      {"", false, 0, 0},
      {"3.3", false, 0, 0},          {"3.6-2.7", false, 0, 0},      {"-1-2", false, 0, 0},
      {"0-3.6", false, 0, 0},        {"1.7-", false, 0, 0},         {"1.7-1.95V", false, 0, 0},
      {"1e1-2e1", false, 0, 0},      {"1.7--1.95", false, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<SupplyRange> range = ParseSupplyRange(c.text);
    ASSERT_EQ(range.has_value(), c.ok) << c.text;
    if (!range) continue;
    EXPECT_DOUBLE_EQ(range->minVolts, c.low) << c.text;
    EXPECT_DOUBLE_EQ(range->maxVolts, c.high) << c.text;
  }
  EXPECT_EQ(SupplyRangeValue({1.7, 1.95}), "1.7-1.95");
  EXPECT_EQ(SupplyRangeText({1.65, 3.6}), "1.65\u20133.6 V");
}

// The rows of data/chips/ for these parts: spi_nor.csv "Winbond,W25Q64JW-IM,…,1.7-1.95",
// i2c_eeprom.csv "Microchip,24LC256,…,2.5-5.5", spi_eeprom.csv "Microchip,25AA010A,…,1.8-5.5",
// spi_nor_4byte.csv "Macronix,MX25U25645G,…,1.7-2.0".
TEST(SupplyVoltage, DatabasePartsFindTheirTableRow) {
  struct Case {
    InterfaceKind interface;
    const char* maker;
    const char* part;
    double low, high;
  } cases[] = {
      {kInterfaceSpi, "Winbond", "W25Q64JW-IM", 1.7, 1.95},
      {kInterfaceSpi, "winbond", "w25q64jw-im", 1.7, 1.95},
      {kInterfaceI2c, "Microchip", "24LC256", 2.5, 5.5},
      {kInterfaceSpi, "Microchip (EEPROM)", "25AA010A", 1.8, 5.5},
      {kInterfaceSpi, "Macronix", "MX25U25645G", 1.7, 2.0},
  };
  for (const Case& c : cases) {
    std::optional<SupplyRange> range = DatabasePartSupplyRange(c.interface, c.maker, c.part);
    ASSERT_TRUE(range) << c.maker << " " << c.part;
    EXPECT_DOUBLE_EQ(range->minVolts, c.low) << c.part;
    EXPECT_DOUBLE_EQ(range->maxVolts, c.high) << c.part;
  }
  // Another maker, another interface, a part of no table, a row whose range is "unknown".
  EXPECT_FALSE(DatabasePartSupplyRange(kInterfaceSpi, "Macronix", "W25Q64JW-IM"));
  EXPECT_FALSE(DatabasePartSupplyRange(kInterfaceSpi, "Microchip", "24LC256"));
  EXPECT_FALSE(DatabasePartSupplyRange(kInterfaceSpi, "Winbond", "W25Q999"));
  EXPECT_FALSE(DatabasePartSupplyRange(kInterfaceSpi, "Boya", "BY25Q256FS"));
}

TEST(SupplyVoltage, TheCheckRefusesOutsideTheRangeAndNamesIt) {
  const std::optional<SupplyRange> w25q64jw =
      DatabasePartSupplyRange(kInterfaceSpi, "Winbond", "W25Q64JW-IM");
  const std::optional<SupplyRange> eeprom =
      DatabasePartSupplyRange(kInterfaceI2c, "Microchip", "24LC256");
  ASSERT_TRUE(w25q64jw && eeprom);
  struct Case {
    const SupplyRange& range;
    int level;
    bool fits;
  } cases[] = {
      {*w25q64jw, kLevel1V8, true},  {*w25q64jw, kLevel2V5, false}, {*w25q64jw, kLevel3V3, false},
      {*w25q64jw, kLevel5V0, false}, {*eeprom, kLevel1V8, false},   {*eeprom, kLevel2V5, true},
      {*eeprom, kLevel3V3, true},    {*eeprom, kLevel5V0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SupplyVoltageFits(c.range, VoltsOf(c.level)), c.fits)
        << SupplyRangeText(c.range) << " at level " << c.level;
  }
  EXPECT_EQ(SupplyVoltageRefusal("W25Q64JW-IM", *w25q64jw, 3.3),
            "W25Q64JW-IM takes 1.7\u20131.95 V: the supply is set to 3.3 V. "
            "Nothing was sent to the part.");
  EXPECT_EQ(SupplyVoltageRefusal("24LC256", *eeprom, 1.8),
            "24LC256 takes 2.5\u20135.5 V: the supply is set to 1.8 V. Nothing was sent to the part.");
  EXPECT_EQ(SupplyVoltageForcedWarning("24LC256", *eeprom, 5.0),
            "Warning: 24LC256 takes 2.5\u20135.5 V and is supplied with 5.0 V.");
  EXPECT_EQ(ExternalSupplyWarning("W25Q64JW-IM", *w25q64jw),
            "Warning: the adapter does not power W25Q64JW-IM; the board must supply "
            "1.7\u20131.95 V.");
  EXPECT_EQ(SupplyRangeInfo(w25q64jw), "Supply: 1.7\u20131.95 V");
  EXPECT_EQ(SupplyRangeInfo(std::nullopt), "Supply: unknown");
}

TEST(SupplyVoltage, ABoundaryVoltageFits) {
  EXPECT_TRUE(SupplyVoltageFits({1.8, 5.5}, 1.8));
  EXPECT_TRUE(SupplyVoltageFits({2.7, 3.3}, 3.3));
  EXPECT_FALSE(SupplyVoltageFits({2.7, 3.2}, 3.3));
  EXPECT_FALSE(SupplyVoltageFits({1.65, 1.79}, 1.8));
}

TEST(SupplyVoltage, CustomPartsStateTheirRangeOrNone) {
  platform::ProfileFile settings = platform::ProfileFile::FromText(
      "[SPICustomDevice]\n"
      "Device001_Name=LowVolt\n"
      "Device001_Voltage=1.65-1.95\n"
      "Device002_Name=NoRange\n"
      "Device003_Name=Garbled\n"
      "Device003_Voltage=3.3V\n"
      "[I2CCustomDevice]\n"
      "Device001_Name=Eeprom\n"
      "Device001_Voltage=1.7-5.5\n");
  std::optional<SupplyRange> low = CustomPartSupplyRange(settings, kInterfaceSpi, 1);
  ASSERT_TRUE(low);
  EXPECT_DOUBLE_EQ(low->minVolts, 1.65);
  EXPECT_DOUBLE_EQ(low->maxVolts, 1.95);
  EXPECT_FALSE(CustomPartSupplyRange(settings, kInterfaceSpi, 2));
  EXPECT_FALSE(CustomPartSupplyRange(settings, kInterfaceSpi, 3));
  EXPECT_FALSE(CustomPartSupplyRange(settings, kInterfaceSpi, 0));
  EXPECT_FALSE(CustomPartSupplyRange(settings, kInterfaceNone, 1));
  std::optional<SupplyRange> eeprom = CustomPartSupplyRange(settings, kInterfaceI2c, 1);
  ASSERT_TRUE(eeprom);
  EXPECT_DOUBLE_EQ(eeprom->maxVolts, 5.5);
}

// A custom SPI part with four address bytes is kept in the continuation of the list; its
// range key is read from there.
TEST(SupplyVoltage, AFourByteCustomPartKeepsItsRangeInTheContinuation) {
  platform::ProfileFile settings = platform::ProfileFile::FromText(
      "[SPICustomDevice]\n"
      "Device001_Name=Small\nDevice001_AddressType=3\nDevice001_Voltage=2.7-3.6\n"
      "[SPICustomDevice_Ext]\n"
      "Device002_Name=Large\nDevice002_AddressType=5\nDevice002_Voltage=1.7-2.0\n");
  std::optional<SupplyRange> small = CustomPartSupplyRange(settings, kInterfaceSpi, 1);
  std::optional<SupplyRange> large = CustomPartSupplyRange(settings, kInterfaceSpi, 2);
  ASSERT_TRUE(small && large);
  EXPECT_DOUBLE_EQ(small->maxVolts, 3.6);
  EXPECT_DOUBLE_EQ(large->minVolts, 1.7);
  EXPECT_DOUBLE_EQ(large->maxVolts, 2.0);
  StoreCustomSpiSection(LoadCustomSpiEntries(settings), &settings);
  EXPECT_EQ(settings.GetString(kSpiCustomContinuedSection, "Device002_Voltage", "-"), "1.7-2.0");
}

// The dialogs rewrite a whole section: the range key must survive that, and an entry
// without one must not gain one.
TEST(SupplyVoltage, TheRangeKeySurvivesARewriteOfTheSection) {
  platform::ProfileFile settings = platform::ProfileFile::FromText(
      "[SPICustomDevice]\n"
      "Device001_Name=LowVolt\nDevice001_MemorySize=1048576\nDevice001_PageSize=256\n"
      "Device001_Inst=03h, 02h, 04h, 06h, 05h, 01h, \nDevice001_Type=0\n"
      "Device001_Voltage=1.65-1.95\n"
      "Device002_Name=Plain\nDevice002_MemorySize=1024\nDevice002_PageSize=16\n"
      "[I2CCustomDevice]\n"
      "Device001_Name=Eeprom\nDevice001_MemorySize=256\nDevice001_PageSize=8\n"
      "Device001_Voltage=1.7-5.5\n");
  StoreCustomSpiSection(LoadCustomSpiEntries(settings), &settings);
  StoreCustomI2cSection(LoadCustomI2cEntries(settings), &settings);
  EXPECT_EQ(settings.GetString(kSpiCustomSection, "Device001_Voltage", "-"), "1.65-1.95");
  EXPECT_EQ(settings.GetString(kSpiCustomSection, "Device002_Voltage", "-"), "-");
  EXPECT_EQ(settings.GetString(kI2cCustomSection, "Device001_Voltage", "-"), "1.7-5.5");
  EXPECT_EQ(settings.GetString(kSpiCustomSection, "Device001_MemorySize", "-"), "1048576");
}

std::string SourceDir() {
  const char* source = std::getenv("CHIPWRIGHT_SOURCE_DIR");
  return source ? source : ".";
}

// The part names of a table of data/chips/ whose voltage cell says "unknown" (the cells
// before it are never quoted).
std::set<std::string> PartsOfUnknownRange(const std::string& table) {
  std::ifstream in(SourceDir() + "/data/chips/" + table);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header;
  std::stringstream headerCells(line);
  for (std::string cell; std::getline(headerCells, cell, ',');) header.push_back(cell);
  const std::size_t voltage =
      std::find(header.begin(), header.end(), "voltage") - header.begin();
  std::set<std::string> parts;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream row(line.substr(0, line.find('"')));
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    if (cells.size() > voltage && cells[voltage] == "unknown") parts.insert(cells[1]);
  }
  return parts;
}

// Every part of the shipped database gets the range of its table row: the manufacturer and
// part names of the two files must keep matching. Only the rows that say "unknown" give none.
TEST(SupplyVoltage, EveryShippedPartFindsTheRangeOfItsRow) {
  std::set<std::string> unknownInTables;
  for (const char* table : {"spi_nor.csv", "spi_nor_4byte.csv", "spi_eeprom.csv", "i2c_eeprom.csv"}) {
    std::set<std::string> parts = PartsOfUnknownRange(table);
    unknownInTables.insert(parts.begin(), parts.end());
  }
  ASSERT_TRUE(unknownInTables.count("BY25Q256FS")) << "spi_nor_4byte.csv not read";
  DeviceDatabase db;
  ASSERT_TRUE(db.Load(SourceDir() + "/data/EEPROMData.ini"));
  int parts = 0, withRange = 0;
  for (InterfaceKind interface : {kInterfaceSpi, kInterfaceI2c}) {
    for (int m = 0; m < db.ManufacturerCount(interface); ++m) {
      for (int p = 0; p < db.PartCount(interface, m); ++p) {
        const MemoryDevice* part = db.Part(interface, m, p);
        if (!part) continue;
        ++parts;
        if (DatabasePartSupplyRange(interface, db.ManufacturerName(interface, m), part->name)) {
          ++withRange;
        } else {
          EXPECT_TRUE(unknownInTables.count(part->name))
              << db.ManufacturerName(interface, m) << " / " << part->name << " finds no range";
        }
      }
    }
  }
  EXPECT_GT(parts, 800);
  EXPECT_GE(withRange, parts - static_cast<int>(unknownInTables.size()));
}

}  // namespace
