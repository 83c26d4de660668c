// SPDX-License-Identifier: MIT
#include "model/ErrorReport.h"

namespace chipwright {

void ShowResultCode(UserInterface& ui, ResultCode code) {
  ui.ShowMessage(FormatResultCodeBox(code), kProgramCaption, MessageIcon::kError);
}

void ShowWin32ErrorInfo(UserInterface& ui, int errorNumber) {
  ui.ShowMessage(FormatOsErrorInfo(errorNumber), kErrorInfoCaption, MessageIcon::kInformation);
}

}  // namespace chipwright
