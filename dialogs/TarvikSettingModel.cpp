// SPDX-License-Identifier: MIT
#include "platform/Language.h"
#include "dialogs/TarvikSettingModel.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace chipwright {

namespace {

constexpr int kModeCount = 3;


bool Legacy(Instrument instrument) { return instrument == kInstrumentTarvik; }

int Clamp(int value, NumberRange range) { return std::clamp(value, range.minimum, range.maximum); }

}  // namespace

NumberRange I2cFrequencyRange(Instrument instrument) {
  return Legacy(instrument) ? NumberRange{47, 1000} : NumberRange{1, 5000};
}
NumberRange SpiFrequencyRange(Instrument instrument) {
  return Legacy(instrument) ? NumberRange{1, 12000} : NumberRange{1, 50000};
}
const char* I2cFrequencyLabel(Instrument instrument) {
  return platform::Tr(Legacy(instrument) ? N_("周波数 (47～1000 KHz):") : N_("周波数 (1～5000 KHz):"));
}
const char* SpiFrequencyLabel(Instrument instrument) {
  return platform::Tr(Legacy(instrument) ? N_("周波数 (1～12000 KHz):") : N_("周波数 (1～50000 KHz):"));
}

int ReadNumberField(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c != ',') digits += c;
  std::size_t i = 0;
  while (i < digits.size() && std::isspace(static_cast<unsigned char>(digits[i]))) ++i;
  bool negative = false;
  if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
  long long value = 0;
  for (; i < digits.size() && std::isdigit(static_cast<unsigned char>(digits[i])); ++i) {
    value = value * 10 + (digits[i] - '0');
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;  // saturates below
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::string FormatSpinNumber(int value) {
  std::string plain = std::to_string(value < 0 ? -static_cast<long long>(value) : value);
  std::string grouped;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (i > 0 && (plain.size() - i) % 3 == 0) grouped += ',';
    grouped += plain[i];
  }
  return value < 0 ? "-" + grouped : grouped;
}

void SelectInstrument(AdapterSettingForm* form, Instrument instrument) {
  form->instrument = instrument;
  form->i2cFrequencyLabel = I2cFrequencyLabel(instrument);
  form->spiFrequencyLabel = SpiFrequencyLabel(instrument);
  form->i2cFrequencyRange = I2cFrequencyRange(instrument);
  form->spiFrequencyRange = SpiFrequencyRange(instrument);
  if (Legacy(instrument)) {
    if (ReadNumberField(form->i2cFrequency) > 1000) form->i2cFrequency = FormatSpinNumber(1000);
    if (ReadNumberField(form->spiFrequency) > 12000) form->spiFrequency = FormatSpinNumber(12000);
    form->i2cMode = 0;
    form->spiMode = 0;
    form->modeListsEnabled = false;
    form->lowVoltagesEnabled = false;
    if (form->powerLevel == 16 || form->powerLevel == 32) form->powerLevel = 2;
  } else {
    form->modeListsEnabled = true;
    form->lowVoltagesEnabled = true;
  }
}

AdapterSettingForm OpenAdapterSettings(const AdapterSettingValues& values) {
  AdapterSettingForm form;
  const Instrument instrument = values.Instrument;
  form.i2cFrequency = std::to_string(values.adapter.I2C_Freq);
  form.spiFrequency = std::to_string(values.adapter.SPI_Freq);
  // The lists hold the modes in their numbers' order; a number of no mode opens the first.
  const int i2cMode = static_cast<int>(values.adapter.I2C_Mode);
  const int spiMode = static_cast<int>(values.adapter.SPI_Mode);
  form.i2cMode = i2cMode < 0 || i2cMode >= kModeCount ? 0 : i2cMode;
  form.spiMode = spiMode < 0 || spiMode >= kModeCount ? 0 : spiMode;
  const int level = values.adapter.PowerLevel;
  form.powerLevel = (level == 32 || level == 16 || level == 2) ? level : 4;
  SelectInstrument(&form, instrument);
  form.i2cInterval = std::to_string(values.adapter.I2C_Interval);
  form.spiInterval = std::to_string(values.adapter.SPI_Interval);
  form.autoErase = values.AutoErase != 0;
  form.supplyEnabled = values.TarvikPowerCtrl != 0;
  form.supplyTicked = form.supplyEnabled ? values.adapter.PowerCtrl == 1 : true;
  return form;
}

AdapterSettingValues AcceptAdapterSettings(const AdapterSettingForm& form,
                                           const AdapterSettingValues& incoming) {
  AdapterSettingValues values = incoming;
  values.Instrument = form.instrument;
  values.adapter.I2C_Mode = static_cast<I2cMode>(form.i2cMode);
  values.adapter.SPI_Mode = static_cast<SpiMode>(form.spiMode);
  values.adapter.I2C_Freq = Clamp(ReadNumberField(form.i2cFrequency), I2cFrequencyRange(form.instrument));
  values.adapter.SPI_Freq = Clamp(ReadNumberField(form.spiFrequency), SpiFrequencyRange(form.instrument));
  values.adapter.I2C_Interval = Clamp(ReadNumberField(form.i2cInterval), kIntervalRange);
  values.adapter.SPI_Interval = Clamp(ReadNumberField(form.spiInterval), kIntervalRange);
  values.AutoErase = form.autoErase ? 1 : 0;
  values.adapter.PowerLevel = form.powerLevel;
  if (form.supplyEnabled) values.adapter.PowerCtrl = form.supplyTicked ? 1 : 0;
  return values;
}

}  // namespace chipwright
