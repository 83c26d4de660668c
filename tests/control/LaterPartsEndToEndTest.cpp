// SPDX-License-Identifier: MIT
// One part of every maker that the later rows of the part tables brought, end to end: the
// part as the shipped database describes it, the simulated chip as the catalogue builds it
// from the same row, and libKORTARVIK2.so between them. A random image is written, then
// read back and verified.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "control/ControlOperation.h"
#include "tests/control/WiredControl.h"

namespace chipwright {
namespace {

using test::AttachAdapter;
using test::FindPart;
using test::RandomBytes;
using test::ReadChip;
using test::WiredControl;
using test::WiredSettings;

struct LaterPart {
  const char* maker;
  const char* name;
  int powerLevel;  // 2 = 3.3 V, 16 = 1.8 V
};

// The smallest new part of each maker of each table.
const LaterPart kLaterParts[] = {
    // SPI NOR Flash
    {"XMC", "XM25QH32A", 2},         {"Puya", "P25Q32SL", 2},
    {"Zbit", "ZB25VQ64", 2},         {"Zetta", "ZD25Q64B", 2},
    {"Boya", "BY25Q64ES", 2},        {"BoHong", "BH25Q64BS", 2},
    {"Dosilicon", "DS25M4AB", 2},    {"Giantec", "GT25Q40D", 2},
    {"Normem", "NM25Q128EVB", 2},    {"Macronix", "MX25L6433F", 2},
    {"XTX", "XT25F32F", 2},          {"EON", "EN25Q80B", 2},
    {"GigaDevice", "GD25Q16C", 2},   {"Atmel", "AT26DF321", 2},
    {"ISSI", "IS25LP040E", 2},       {"Winbond", "W25Q80BL", 2},
    {"SST", "SST26WF064C", 16},      {"ESMT", "F25L32QA", 2},
    {"Spansion", "S25FL004K", 2},
    // SPI EEPROM
    {"Microchip", "25AA040", 2},     {"ROHM", "BR25S320", 2},
    {"ISSI", "IS25C02", 2},          {"Renesas", "R1EX25002A", 2},
    {"Catalyst", "CAT25C03", 2},
    // I2C EEPROM
    {"Microchip", "24AA00", 2},      {"Atmel", "AT24C08B", 2},
    {"ST", "M24M01-DF", 2},          {"Catalyst", "CAT24C05", 2},
    {"ROHM", "BR24T16", 2},          {"Renesas", "R1EX24128B", 2},
    {"ISSI", "IS24C04A", 2},         {"FMD", "FT24C512A", 2},
    {"Belling", "BL24CM1A", 2},      {"Holtek", "HT24LC02A", 2},
    {"Puya", "P24C256", 2},          {"Giantec", "GT24C64", 2},
};

class LaterParts : public testing::TestWithParam<LaterPart> {
 protected:
  static void SetUpTestSuite() {
    // Read by the library when it is loaded, at the first call of the first test.
    setenv("KORTARVIK2_SIMULATE", "KT2-CTL01 chip=none", 0);
    test::UsePrivateRuntimeFolder();
  }
};

TEST_P(LaterParts, RandomImageIsWrittenReadBackAndVerified) {
  const LaterPart& p = GetParam();
  const test::PartRecords part = FindPart(p.name);
  ASSERT_GT(part.device.memorySize, 0);
  AttachAdapter(std::string("chip=") + p.name);
  AdapterSettings settings = WiredSettings();
  settings.PowerLevel = p.powerLevel;
  WiredControl w(part, settings);
  const bool i2c = !part.spi;

  const std::vector<uint8_t> image = RandomBytes(static_cast<size_t>(part.device.memorySize),
                                                 static_cast<uint32_t>(part.device.memorySize));
  w.image() = image;
  // The SST26 parts come up with every block locked (as the job's protection check finds).
  if (part.device.blocksLockedAtPowerUp) {
    ASSERT_EQ(w.Run(kOpUnlockBlocksSpi), RC_SUCCESS);
  }
  ASSERT_EQ(w.Run(i2c ? kOpWriteI2c : kOpWriteSpi), RC_SUCCESS);
  ASSERT_EQ(ReadChip(), image) << "the chip holds something else";

  ASSERT_EQ(w.Run(i2c ? kOpVerifyI2c : kOpVerifySpi), RC_SUCCESS);
  EXPECT_EQ(w.control().m_mismatchAddress, -1);

  std::fill(w.image().begin(), w.image().end(), 0);
  ASSERT_EQ(w.Run(i2c ? kOpReadI2c : kOpReadSpi), RC_SUCCESS);
  EXPECT_TRUE(w.image() == image) << "read back differs";
}

INSTANTIATE_TEST_SUITE_P(OnePerMaker, LaterParts, testing::ValuesIn(kLaterParts),
                         [](const testing::TestParamInfo<LaterPart>& info) {
                           std::string name = std::string(info.param.maker) + "_" + info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace chipwright
