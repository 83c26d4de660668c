// SPDX-License-Identifier: MIT
#include "gui/ChipwrightApp.h"

int main(int argc, char** argv) {
  chipwright::CChipwrightApp app(argc, argv);
  return app.InitInstance();
}
