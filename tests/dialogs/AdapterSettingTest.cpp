// SPDX-License-Identifier: MIT
// The adapter settings dialog's rules: ranges and choices by adapter model, and the numbers
// brought into range on OK.
#include <gtest/gtest.h>

#include "dialogs/TarvikSettingModel.h"
#include "model/Settings.h"

namespace chipwright {
namespace {

AdapterSettingValues Values(Instrument instrument) {
  AdapterSettingValues values;
  values.Instrument = instrument;
  values.TarvikPowerCtrl = 1;
  return values;
}

TEST(AdapterSettings, SwitchingToTheLegacyAdapterReplacesTheLowVoltages) {
  AdapterSettingValues values = Values(kInstrumentTarvik2);
  values.adapter.PowerLevel = 16;
  AdapterSettingForm form = OpenAdapterSettings(values);
  EXPECT_EQ(form.powerLevel, 16);
  EXPECT_TRUE(form.lowVoltagesEnabled);
  SelectInstrument(&form, kInstrumentTarvik);
  EXPECT_EQ(form.powerLevel, 2);
  EXPECT_FALSE(form.lowVoltagesEnabled);
  EXPECT_STREQ(form.i2cFrequencyLabel, "周波数 (47～1000 KHz):");
  EXPECT_STREQ(form.spiFrequencyLabel, "周波数 (1～12000 KHz):");
  EXPECT_EQ(AcceptAdapterSettings(form, values).adapter.PowerLevel, 2);
}

TEST(AdapterSettings, TheLegacyLimitIsShownAtOnceAndKeptWhenSwitchingBack) {
  AdapterSettingValues values = Values(kInstrumentTarvik2);
  values.adapter.SPI_Freq = 30000;
  AdapterSettingForm form = OpenAdapterSettings(values);
  EXPECT_EQ(form.spiFrequency, "30000");
  SelectInstrument(&form, kInstrumentTarvik);
  EXPECT_EQ(form.spiFrequency, "12,000");
  SelectInstrument(&form, kInstrumentTarvik2);
  EXPECT_EQ(form.spiFrequency, "12,000");
  EXPECT_STREQ(form.spiFrequencyLabel, "周波数 (1～50000 KHz):");
  EXPECT_EQ(AcceptAdapterSettings(form, values).adapter.SPI_Freq, 12000);
}

TEST(AdapterSettings, NumbersAreClampedOnOk) {
  struct Case {
    Instrument instrument;
    const char* i2c;
    const char* spi;
    const char* interval;
    int i2cOut, spiOut, intervalOut;
  } cases[] = {
      {kInstrumentTarvik, "10", "0", "70000", 47, 1, 65535},
      {kInstrumentTarvik2, "9000", "50,000", "-3", 5000, 50000, 0},
      {kInstrumentTarvik2, "0", "1,234", "12", 1, 1234, 12},
      {kInstrumentTarvik2, "abc", "99999999999", "", 1, 50000, 0},
      {kInstrumentTarvik, "400kHz", "12,001", "65535", 400, 12000, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.i2c);
    AdapterSettingValues values = Values(c.instrument);
    AdapterSettingForm form = OpenAdapterSettings(values);
    form.i2cFrequency = c.i2c;
    form.spiFrequency = c.spi;
    form.i2cInterval = c.interval;
    form.spiInterval = c.interval;
    const AdapterSettingValues out = AcceptAdapterSettings(form, values);
    EXPECT_EQ(out.adapter.I2C_Freq, c.i2cOut);
    EXPECT_EQ(out.adapter.SPI_Freq, c.spiOut);
    EXPECT_EQ(out.adapter.I2C_Interval, c.intervalOut);
    EXPECT_EQ(out.adapter.SPI_Interval, c.intervalOut);
  }
}

TEST(AdapterSettings, ModesAndModelsOutOfRangeComeBackAsTheFirstEntry) {
  AdapterSettingValues values = Values(kInstrumentTarvik2);
  values.adapter.I2C_Mode = static_cast<I2cMode>(5);  // a number of no mode
  values.adapter.SPI_Mode = kSpiQuad;
  AdapterSettingForm form = OpenAdapterSettings(values);
  EXPECT_EQ(form.i2cMode, 0);
  EXPECT_EQ(form.spiMode, static_cast<int>(kSpiQuad));
  EXPECT_TRUE(form.modeListsEnabled);
  EXPECT_EQ(AcceptAdapterSettings(form, values).adapter.I2C_Mode, kI2cStandardFast);

  values.Instrument = InstrumentOfSetting(7);  // a value of no model in the settings
  values.adapter.I2C_Mode = kI2cUltraFast;
  form = OpenAdapterSettings(values);
  EXPECT_EQ(form.instrument, kInstrumentTarvik);
  EXPECT_FALSE(form.modeListsEnabled);
  const AdapterSettingValues out = AcceptAdapterSettings(form, values);
  EXPECT_EQ(out.Instrument, kInstrumentTarvik);
  EXPECT_EQ(out.adapter.I2C_Mode, kI2cStandardFast);
  EXPECT_EQ(out.adapter.SPI_Mode, kSpiSingle);
}

TEST(AdapterSettings, TheSupplyBoxFollowsWhetherItMayBeSwitched) {
  AdapterSettingValues values = Values(kInstrumentTarvik2);
  values.adapter.PowerCtrl = 0;
  values.TarvikPowerCtrl = 0;
  AdapterSettingForm form = OpenAdapterSettings(values);
  EXPECT_FALSE(form.supplyEnabled);
  EXPECT_TRUE(form.supplyTicked);
  EXPECT_EQ(AcceptAdapterSettings(form, values).adapter.PowerCtrl, 0) << "kept as it came";

  values.TarvikPowerCtrl = 1;
  form = OpenAdapterSettings(values);
  EXPECT_TRUE(form.supplyEnabled);
  EXPECT_FALSE(form.supplyTicked);
  form.supplyTicked = true;
  EXPECT_EQ(AcceptAdapterSettings(form, values).adapter.PowerCtrl, 1);
}

TEST(AdapterSettings, VoltageCodesOtherThanTheFourShowAsFiveVolts) {
  AdapterSettingValues values = Values(kInstrumentTarvik2);
  for (int level : {2, 4, 16, 32, 0, 7}) {
    values.adapter.PowerLevel = level;
    const int shown = OpenAdapterSettings(values).powerLevel;
    EXPECT_EQ(shown, (level == 2 || level == 16 || level == 32) ? level : 4) << level;
  }
}

TEST(AdapterSettings, SpinNumbersCarryThousandsSeparatorsThatReadBack) {
  for (int value : {0, 7, 999, 1000, 12000, 50000, 1234567}) {
    EXPECT_EQ(ReadNumberField(FormatSpinNumber(value)), value);
  }
  EXPECT_EQ(FormatSpinNumber(12000), "12,000");
  EXPECT_EQ(FormatSpinNumber(999), "999");
}

}  // namespace
}  // namespace chipwright
