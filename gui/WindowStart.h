// SPDX-License-Identifier: MIT
// What the main window says and keeps around a run on the simulated adapter and around its
// end: the start refused for simulator options that cannot work, the adapter settings a
// simulated run leaves in the settings file, and the boxes of a failed save at the end.
#pragma once

#include <string>

#include "platform/Language.h"
#include "model/Records.h"

namespace chipwright {

// Texts of the start and the end of the window ("%s" the detail or a path).
inline constexpr const char* kSimulatedTimingRefused =
    N_("--sim-timing に指定された \"%s\" は使えません。\r\r\n"
    "instant、realistic、realistic:倍率 のいずれかを指定してください。");
inline constexpr const char* kSimulatedImageRefused =
    N_("--image に指定されたファイルはこのデバイスのイメージではありません。\r\r\n[%s]");
inline constexpr const char* kSimulatedImageSizes =
    N_("ファイルの大きさ: %1 バイト、デバイスの容量: %2 バイト\r\r\n"
    "(イメージは一つのデバイスのものです。ファイルを削除すると空のチップで始まります。)");
inline constexpr const char* kSimulatedPartRefused = N_("このデバイスはシミュレーションできません。");
inline constexpr const char* kSimulatorRefused = N_("シミュレーターを開始できません。");
inline constexpr const char* kSettingsSaveFailed = N_("設定ファイルを保存できませんでした。");
inline constexpr const char* kSimulatedImageSaveFailed =
    N_("シミュレーションのチップイメージを保存できませんでした。");
inline constexpr const char* kDetailPrefix = N_("理由: ");

// A Japanese headline with the detail (the shared layers' own words) below it.
std::string WithDetail(const char* headline, const std::string& detail);

// The configuration of the simulated adapter for the part's chip ("none" and partBytes 0 when
// no part is selected: the image is then left for the part chosen later). False with the
// box's text (*text) saying which option is wrong and why.
bool CheckSimulatorOptions(const std::string& chip, const std::string& imagePath,
                           const std::string& timing, uint64_t partBytes, std::string* config,
                           std::string* text);

// The adapter settings a simulated run saves under the adapter model of the settings file:
// the run's values, except those that model cannot hold (they would come back cut to its
// limits at the next start): those stay as they were read.
AdapterSettings AdapterSettingsToKeep(const AdapterSettings& run, const AdapterSettings& read,
                                      Instrument savedInstrument);

}  // namespace chipwright
