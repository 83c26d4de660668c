// SPDX-License-Identifier: MIT
// The rules of the adapter settings dialog without the dialog: the ranges and choices each
// adapter model offers, what the controls show when the dialog opens and when the model is
// switched, and how the numbers typed are read and brought into range on OK.
#pragma once

#include <string>

#include "platform/Language.h"
#include "model/Records.h"

namespace chipwright {

// The values the dialog edits, named after their settings keys.
struct AdapterSettingValues {
  ::chipwright::Instrument Instrument = kInstrumentTarvik2;
  AdapterSettings adapter;
  int AutoErase = 0;
  int TarvikPowerCtrl = 0;  // in only: non-zero = the user may switch the supply
};

struct NumberRange {
  int minimum = 0;
  int maximum = 0;
};

inline constexpr NumberRange kIntervalRange = {0, 65535};
NumberRange I2cFrequencyRange(Instrument instrument);  // 47–1000 legacy, 1–5000 KOR-TARVIK2
NumberRange SpiFrequencyRange(Instrument instrument);  // 1–12000 legacy, 1–50000 KOR-TARVIK2
const char* I2cFrequencyLabel(Instrument instrument);  // "周波数 (47～1000 KHz):" …
const char* SpiFrequencyLabel(Instrument instrument);

inline constexpr const char* kAdapterSettingCaption = N_("KOR-TARVIK I2C/SPI 設定");
inline constexpr const char* kIntervalLabel = N_("インターバル (0～65535 μsec):");
inline constexpr const char* kClampNote =
    N_("* 入力値が設定範囲を超えた場合は、それぞれ最小値/最大値となります。");

// What the controls of the dialog hold.
struct AdapterSettingForm {
  Instrument instrument = kInstrumentTarvik2;  // radios 1078 (0) / 1079 (1)
  std::string i2cFrequency, i2cInterval;  // 1010, 1012
  std::string spiFrequency, spiInterval;  // 1035, 1037
  int i2cMode = 0, spiMode = 0;           // 1083, 1087
  bool modeListsEnabled = true;
  bool lowVoltagesEnabled = true;          // "1.8V" and "2.5V"
  int powerLevel = 2;                      // the selected voltage radio: 2, 4, 16 or 32
  bool autoErase = false;                  // 1019
  bool supplyTicked = false;               // 1016
  bool supplyEnabled = false;
  NumberRange i2cFrequencyRange, spiFrequencyRange;
  const char* i2cFrequencyLabel = "";
  const char* spiFrequencyLabel = "";
};

// The form at opening.
AdapterSettingForm OpenAdapterSettings(const AdapterSettingValues& values);
// A click on an adapter radio: the model's ranges, labels, lists and voltages.
void SelectInstrument(AdapterSettingForm* form, Instrument instrument);
// A number field's value: "," removed, leading decimal digits (with a sign), 0 when none.
int ReadNumberField(const std::string& text);
// A number as a spin control writes it, with thousands separators: 12000 is "12,000".
std::string FormatSpinNumber(int value);
// OK: the values the form stands for, every number brought into its range; TarvikPowerCtrl
// and, when the supply cannot be switched, PowerCtrl stay as they came.
AdapterSettingValues AcceptAdapterSettings(const AdapterSettingForm& form,
                                           const AdapterSettingValues& incoming);

}  // namespace chipwright
