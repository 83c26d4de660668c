// SPDX-License-Identifier: MIT
// The object names of the main window, its menu and its controls. They are the numbers the
// window has always had (dialog 102, menu 129, commands 32785–32791, controls 1003–1119):
// the tests, the screenshots of the manual and anyone who drives the window find its parts
// by them, so they never change. Controls that came later are named in words.
#pragma once

namespace chipwright::window_id {

inline constexpr char kWindow[] = "102";
inline constexpr char kMenuBar[] = "129";

// ---- Menu commands ----
inline constexpr char kLoad[] = "32785";
inline constexpr char kSave[] = "32786";
inline constexpr char kExit[] = "32787";
inline constexpr char kSpiPart[] = "32788";
inline constexpr char kI2cPart[] = "32789";
inline constexpr char kAdapterSettings[] = "32790";
inline constexpr char kVersion[] = "32791";
inline constexpr char kIdentify[] = "identifyAction";
// The recent-files submenu of the File menu; its items are "recentFile1" (the newest) …
inline constexpr char kRecentFiles[] = "recentFiles";
inline constexpr char kRecentFilePrefix[] = "recentFile";

// ---- The part panel ----
inline constexpr char kPartGroup[] = "1007";
inline constexpr char kManufacturer[] = "1031";
inline constexpr char kPartName[] = "1020";
inline constexpr char kCapacity[] = "1021";
inline constexpr char kPageSize[] = "1045";
inline constexpr char kInterfaceName[] = "1022";
inline constexpr char kAddressLabel[] = "1043";
inline constexpr char kAddress[] = "1044";
inline constexpr char kOpcodeLabel[] = "1042";
inline constexpr char kOpcodeHeader[] = "1040";
inline constexpr char kOpcodes[] = "1041";
inline constexpr char kEraseLabel[] = "1049";
inline constexpr char kEraseHeader[] = "1050";
inline constexpr char kEraseText[] = "1051";
inline constexpr char kDualQuadLabel[] = "1048";
inline constexpr char kDualQuadHeader[] = "1046";
inline constexpr char kDualQuadText[] = "1047";
inline constexpr char kQuadEnable[] = "1097";
inline constexpr char kQuadDisable[] = "1098";

// ---- The adapter panel ----
inline constexpr char kAdapterGroup[] = "1073";
inline constexpr char kFrequency[] = "1023";
inline constexpr char kInterval[] = "1024";
inline constexpr char kVoltage[] = "1025";
inline constexpr char kPower[] = "1026";
inline constexpr char kMode[] = "1085";
inline constexpr char kAutoEraseLabel[] = "1107";
inline constexpr char kAutoErase[] = "1034";
inline constexpr char kEraseCommandLabel[] = "1108";
inline constexpr char kEraseCommands[] = "1119";
inline constexpr char kUnitList[] = "1081";
inline constexpr char kSerial[] = "1106";

// ---- Jobs ----
inline constexpr char kReadButton[] = "1027";
inline constexpr char kWriteButton[] = "1003";
inline constexpr char kVerifyButton[] = "1028";
inline constexpr char kEraseButton[] = "1032";
inline constexpr char kSmartWriteButton[] = "smartWriteButton";
inline constexpr char kBlankCheckButton[] = "blankCheckButton";
inline constexpr char kStopButton[] = "stopButton";
inline constexpr char kVerifyAfterWrite[] = "verifyAfterWrite";
inline constexpr char kDummyRun[] = "1033";

// ---- Progress and outcome ----
inline constexpr char kProgressBar[] = "1029";
inline constexpr char kStatus[] = "1030";
inline constexpr char kFigures[] = "statusFigures";
inline constexpr char kChecksums[] = "checksums";

}  // namespace chipwright::window_id
