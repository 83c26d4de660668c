// SPDX-License-Identifier: MIT
// The settings file as the program reads it at start: the adapter settings, the last part
// (database or custom) and every custom part entry, from any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/CustomParts.h"
#include "model/ProgramState.h"
#include "model/Settings.h"
#include "platform/ProfileFile.h"
#include "tests/support/RecordingUserInterface.h"

using namespace chipwright;

namespace {

// A small database, so that saved database parts can be found too.
const char kDatabase[] =
    "[Header]\nVersion=200\n[SPI_Device]\nManufacturer01=Winbond\nDeviceType01=1\n"
    "SPI_Inst01=03h, 02h, 04h, 06h, 05h, 01h, C7h\nSPI_Erase01=4, 32, 64, 20h, 52h, D8h, C7h\n"
    "Device01_001=W25Q32JV, 1, 8, 4194304, 3, 256, 1, 0, 0\n"
    "[I2C_Device]\nManufacturer01=Microchip\nDevice01_001=24LC256, A0h, 8, 32768, 2, 64\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const platform::ProfileFile file = platform::ProfileFile::FromText(text);
  ProgramState state;
  state.m_deviceDatabase.LoadFrom(platform::ProfileFile::FromText(kDatabase));
  test_support::RecordingUserInterface ui;
  ApplySettings(file, state, ui);
  RestoreSelectedPart(state, ui);
  for (int entry = 1; entry <= 4; ++entry) {
    CustomSpiPart spi;
    ParseCustomSpiEntry(file, entry, &spi);
    MemoryDevice i2c;
    ParseCustomI2cEntry(file, entry, &i2c);
  }
  FindCustomEntry(file, kInterfaceSpi, "MyFlash");
  platform::ProfileFile saved;
  StoreSettings(state, ui, &saved);
  return 0;
}
