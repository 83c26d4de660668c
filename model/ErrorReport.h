// SPDX-License-Identifier: MIT
// The two message boxes that end the error path: the result-code box of an operation and
// the operating-system error box of a data file that cannot be read.
#pragma once

#include "model/ResultCode.h"
#include "model/UserInterface.h"

namespace chipwright {

// Caption of the operating-system error box (spelled so).
inline constexpr const char* kErrorInfoCaption = "ErrorInfomation";

// "KOR-TARVIK エラー: %d\n\n%s" with the code and its message; OK button, the program's
// caption, error icon.
void ShowResultCode(UserInterface& ui, ResultCode code);

// The text of FormatOsErrorInfo for an errno value, in a box with the caption
// "ErrorInfomation", information icon and OK button. ETIMEDOUT stands for the time-out
// that gets the short notice "タイムアウト発生！".
void ShowWin32ErrorInfo(UserInterface& ui, int errorNumber);

}  // namespace chipwright
