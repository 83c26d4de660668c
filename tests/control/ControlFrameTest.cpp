// SPDX-License-Identifier: MIT
// The frame of the control objects that needs no adapter: progress reset, the worker's
// dispatch of operation codes, the legacy operations while the legacy adapter cannot be
// driven, and a missing or incomplete adapter library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "control/ControlOperation.h"
#include "control/Tarvik2Control.h"
#include "control/Tarvik2Binding.h"
#include "control/TarvikControl.h"

namespace chipwright {
namespace {

MemoryDevice Part(int32_t size, int32_t page) {
  MemoryDevice d;
  d.memorySize = size;
  d.pageSize = page;
  d.addressType = 3;
  return d;
}

TEST(ControlFrame, BeginOperationTakesTheRangeFromTheChosenPart) {
  CTarvikControl control;
  const MemoryDevice spi = Part(4096, 256);
  const MemoryDevice i2c = Part(512, 16);
  control.m_spiDevice = &spi;
  control.m_i2cDevice = &i2c;
  control.m_progress = 77;
  control.m_mismatchAddress = 5;
  EXPECT_EQ(control.BeginOperation(0), 1);
  EXPECT_EQ(control.m_progress.load(), 0);
  EXPECT_EQ(control.m_progressMin, 0);
  EXPECT_EQ(control.m_progressMax, 4095);
  EXPECT_EQ(control.m_progressStep, 256);
  EXPECT_EQ(control.m_busy.load(), 1);
  EXPECT_EQ(control.m_mismatchAddress, -1);
  control.BeginOperation(1);
  EXPECT_EQ(control.m_progressMax, 511);
  EXPECT_EQ(control.m_progressStep, 16);
}

// Records which operation the dispatch called.
class RecordingControl : public CTarvikControl {
 public:
  std::vector<int> calls;
  int WriteSpi() override { return Record(2); }
  int FillSpi() override { return Record(3); }
  int ChipEraseSpi() override { return Record(4); }
  int SectorEraseSpi() override { return Record(5); }
  int ReadSpi() override { return Record(6); }
  int VerifySpi() override { return Record(7); }
  int WriteI2c() override { return Record(8); }
  int FillI2c() override { return Record(9); }
  int ReadI2c() override { return Record(10); }
  int VerifyI2c() override { return Record(11); }

 private:
  int Record(int slot) {
    calls.push_back(slot);
    return 100 + slot;
  }
};

TEST(ControlFrame, OperationCodeCallsTheOperationOfSlotCodePlusTwo) {
  for (int code = 0; code <= 9; ++code) {
    RecordingControl control;
    EXPECT_EQ(RunControlOperation(control, code), 100 + code + 2);
    EXPECT_EQ(control.calls, std::vector<int>{code + 2});
  }
  for (int code : {-1, 10, 42}) {
    RecordingControl control;
    EXPECT_EQ(RunControlOperation(control, code), 0);
    EXPECT_TRUE(control.calls.empty());
  }
}

// The register operations: each code, as the window's worker is handed it, reaches its own
// operation and no other.
class RegisterRecordingControl : public CTarvikControl {
 public:
  std::vector<int> calls;
  int ReadIdSpi() override { return Record(10); }
  int ReadStatusSpi() override { return Record(11); }
  int WriteStatusSpi() override { return Record(12); }
  int ReadSfdpSpi() override { return Record(13); }
  int ReadBlockLocksSpi() override { return Record(14); }
  int UnlockBlocksSpi() override { return Record(15); }

 private:
  int Record(int code) {
    calls.push_back(code);
    return 200 + code;
  }
};

TEST(ControlFrame, EachRegisterOperationCodeCallsItsOwnOperation) {
  for (int code = 10; code <= 15; ++code) {
    SCOPED_TRACE(code);
    RegisterRecordingControl control;
    EXPECT_EQ(RunControlOperation(control, code), 200 + code);
    EXPECT_EQ(control.calls, std::vector<int>{code});
  }
  RegisterRecordingControl control;
  EXPECT_EQ(RunControlOperation(control, 16), 0);
  EXPECT_TRUE(control.calls.empty());
}

TEST(ControlFrame, LegacyOperationsFailCleanlyWithoutAnAdapter) {
  // No simulator, and SCSI generic nodes that do not exist.
  ::unsetenv("TARVIKAPI_SIMULATE");
  ::setenv("TARVIKAPI_DEVICE_PATTERN", "/nonexistent/chipwright-sg%d", 1);
  for (int code = 0; code <= 9; ++code) {
    SCOPED_TRACE(code);
    CTarvikControl control;
    const MemoryDevice part = Part(64, 16);
    const SpiInstructionSet instructions{0x03, 0x02, 0x04, 0x06, 0x05, 0x01, 0xC7};
    const SpiEraseSet eraseSet;
    const std::vector<uint32_t> sectors = {0};
    const AdapterSettings settings;
    std::vector<uint8_t> image(64, 0x5A);
    control.m_spiDevice = &part;
    control.m_spiInstructions = &instructions;
    control.m_eraseSet = &eraseSet;
    control.m_sectorList = &sectors;
    control.m_i2cDevice = &part;
    control.m_settings = &settings;
    control.BeginOperation(code >= 6);
    control.m_data = image.data();
    control.m_length = 64;
    EXPECT_EQ(RunControlOperation(control, code), 0);
    EXPECT_NE(control.m_result, RC_SUCCESS);
    if (code != kOpChipEraseSpi && code != kOpSectorEraseSpi) {
      EXPECT_EQ(control.m_result, RC_DEVICE_NOT_CONNECTED);
    }
    EXPECT_EQ(control.m_busy.load(), 0);
    EXPECT_EQ(control.m_handle, 0);
    EXPECT_EQ(image, std::vector<uint8_t>(64, 0x5A));
    EXPECT_EQ(control.m_mismatchAddress, -1);
  }
}

TEST(ControlFrame, LegacyOperationWithoutItsRecordsIsUndefinedError) {
  CTarvikControl control;
  std::vector<uint8_t> image(64, 0x5A);
  control.BeginOperation(0);
  control.m_data = image.data();
  control.m_length = 64;
  EXPECT_EQ(control.ReadSpi(), 0);
  EXPECT_EQ(control.m_result, RC_UNDEFINED);
  EXPECT_EQ(control.ReadI2c(), 0);
  EXPECT_EQ(control.m_result, RC_UNDEFINED);
}

TEST(ControlFrame, LegacyOperationWithoutImageIsUndefinedError) {
  CTarvikControl control;
  control.BeginOperation(0);
  EXPECT_EQ(control.ReadSpi(), 0);
  EXPECT_EQ(control.m_result, RC_UNDEFINED);
  EXPECT_EQ(control.m_busy.load(), 0);
}

TEST(ControlFrame, LegacyControlHasNoSerial) {
  CTarvikControl control;
  char buffer[64] = {};
  EXPECT_EQ(control.GetSerial(sizeof buffer, buffer), -1);
}

// Operations on a library that cannot be bound: the missing file, and a library that lacks
// the functions.
class UnboundLibrary : public testing::TestWithParam<const char*> {};

TEST_P(UnboundLibrary, EveryOperationReportsLibraryLoad) {
  Tarvik2Binding library(GetParam());
  const MemoryDevice part = Part(1024, 256);
  const SpiInstructionSet instructions;
  SpiEraseSet erase;
  erase.cerOpcode = 0xC7;
  erase.selectedOpcode = 0x20;
  const std::vector<uint32_t> sectors = {0};
  const AdapterSettings settings;
  for (int code = 0; code <= 9; ++code) {
    SCOPED_TRACE(code);
    CTarvik2Control control(library);
    MemoryDevice spi = part;
    spi.eraseSetIndex = 1;
    control.m_spiDevice = &spi;
    control.m_i2cDevice = &part;
    control.m_spiInstructions = &instructions;
    control.m_eraseSet = &erase;
    control.m_sectorList = &sectors;
    control.m_settings = &settings;
    std::vector<uint8_t> image(1024, 0x33);
    control.BeginOperation(code >= 6);
    control.m_data = image.data();
    control.m_length = 1024;
    EXPECT_EQ(RunControlOperation(control, code), 0);
    EXPECT_EQ(control.m_result, RC_LIBRARY_LOAD);
    EXPECT_EQ(control.m_busy.load(), 0);
    EXPECT_EQ(control.m_packet, nullptr);
    EXPECT_EQ(image, std::vector<uint8_t>(1024, 0x33));
  }
  CTarvik2Control control(library);
  char serial[64] = {};
  EXPECT_EQ(control.GetSerial(sizeof serial, serial), RC_LIBRARY_LOAD);
  EXPECT_FALSE(library.Available(Tarvik2Function::kLock));
}

INSTANTIATE_TEST_SUITE_P(MissingFileOrSymbols, UnboundLibrary,
                         testing::Values("libKORTARVIK2-not-installed.so", "libm.so.6"));

}  // namespace
}  // namespace chipwright
