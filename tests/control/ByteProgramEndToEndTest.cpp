// SPDX-License-Identifier: MIT
// SPI Flash parts without a page program (SST25), end to end: CTarvik2Control binds
// libKORTARVIK2.so by name, the library drives simulated adapters with the catalogue's
// models of the parts, whose block protection comes back at every power-up, whose status
// write wants EWSR and which the programs write by AAI words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "control/ControlOperation.h"
#include "control/Tarvik2Control.h"
#include "tests/control/WiredControl.h"

namespace chipwright {
namespace {

using test::AttachAdapter;
using test::FindPart;
using test::RandomBytes;
using test::ReadChip;
using test::SimFault;
using test::WiredControl;
using test::WiredSettings;

class ByteProgram : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("KORTARVIK2_SIMULATE", "KT2-CTL01 chip=none", 0);
    test::UsePrivateRuntimeFolder();
  }
};

constexpr uint8_t kBlockProtectBits = 0x1C;

// Reads status register 1 through the control.
uint8_t ReadStatus(WiredControl& w) {
  w.control().m_statusRegister = 0xEE;
  EXPECT_EQ(w.Run(kOpReadStatusSpi), RC_SUCCESS);
  return w.control().m_statusRegister;
}

class ProtectedParts : public ByteProgram, public testing::WithParamInterface<const char*> {};

// As a part comes out of its tray: BP bits set at power-up. Clearing them once lasts for the
// programs after it, though each of them powers the part anew; the whole part is erased,
// written by AAI words, read and verified.
TEST_P(ProtectedParts, AreUnprotectedErasedWrittenAndReadBack) {
  const test::PartRecords part = FindPart(GetParam());
  ASSERT_TRUE(part.device.aaiWordProgram);
  ASSERT_TRUE(part.device.ewsrBeforeWrsr);
  ASSERT_TRUE(part.device.protectedAtPowerUp);
  AttachAdapter(std::string("chip=") + GetParam() + " fill=0x00");
  WiredControl w(part, WiredSettings());
  EXPECT_EQ(ReadStatus(w) & kBlockProtectBits, kBlockProtectBits);

  // Protected, an erase changes nothing.
  ASSERT_EQ(w.Run(kOpChipEraseSpi), RC_SUCCESS);
  EXPECT_EQ(ReadChip(), std::vector<uint8_t>(w.image().size(), 0x00));

  w.control().m_statusRegister = 0x00;
  ASSERT_EQ(w.Run(kOpWriteStatusSpi), RC_SUCCESS);
  EXPECT_EQ(ReadStatus(w) & kBlockProtectBits, 0);

  ASSERT_EQ(w.Run(kOpChipEraseSpi), RC_SUCCESS);
  EXPECT_EQ(ReadChip(), std::vector<uint8_t>(w.image().size(), 0xFF));
  const std::vector<uint8_t> original = RandomBytes(w.image().size(), 28);
  w.image() = original;
  ASSERT_EQ(w.Run(kOpWriteSpi), RC_SUCCESS);
  ASSERT_EQ(ReadChip(), original);

  std::fill(w.image().begin(), w.image().end(), 0);
  ASSERT_EQ(w.Run(kOpReadSpi), RC_SUCCESS);
  EXPECT_EQ(w.image(), original);
  ASSERT_EQ(w.Run(kOpVerifySpi), RC_SUCCESS);
  EXPECT_EQ(w.control().m_mismatchAddress, -1);
}

INSTANTIATE_TEST_SUITE_P(Sst25, ProtectedParts,
                         testing::Values("SST25VF016B", "SST25VF032B", "SST25VF040B"));

TEST_F(ByteProgram, WithoutAStatusWriteTheProtectionStays) {
  const test::PartRecords part = FindPart("SST25VF040B");
  AttachAdapter("chip=SST25VF040B fill=0x00");
  WiredControl w(part, WiredSettings());
  ASSERT_EQ(w.Run(kOpChipEraseSpi), RC_SUCCESS);
  EXPECT_EQ(ReadStatus(w) & kBlockProtectBits, kBlockProtectBits);
  EXPECT_EQ(ReadChip(), std::vector<uint8_t>(w.image().size(), 0x00));
}

// A part that keeps its status register (SST25VF064C: EWSR, pages of 256 bytes, no BP
// bits at power-up) is not written again by later programs, and a WREN-only status write
// would not have reached it.
TEST_F(ByteProgram, EwsrReachesAPartThatIgnoresWrenBeforeWrsr) {
  const test::PartRecords part = FindPart("SST25VF064C");
  ASSERT_TRUE(part.device.ewsrBeforeWrsr);
  ASSERT_FALSE(part.device.protectedAtPowerUp);
  AttachAdapter("chip=SST25VF064C:protect=bp");
  WiredControl w(part, WiredSettings());
  EXPECT_EQ(ReadStatus(w) & kBlockProtectBits, kBlockProtectBits);
  w.control().m_statusRegister = 0x00;
  ASSERT_EQ(w.Run(kOpWriteStatusSpi), RC_SUCCESS);
  EXPECT_EQ(ReadStatus(w) & kBlockProtectBits, 0);
}

// A range with odd ends: its first and last byte by 02h, the words between by AAI; the
// bytes around the range stay erased.
TEST_F(ByteProgram, RangeWithOddEndsIsWrittenExactly) {
  const test::PartRecords part = FindPart("SST25VF016B");
  AttachAdapter("chip=SST25VF016B:protect=none");
  WiredControl w(part, WiredSettings());
  const uint32_t start = 0x1FF;
  const std::vector<uint8_t> bytes = RandomBytes(0x303, 5);
  w.image() = bytes;
  w.control().m_rangeStart = start;
  ASSERT_EQ(w.Run(kOpWriteSpi), RC_SUCCESS);
  const std::vector<uint8_t> chip = ReadChip();
  EXPECT_EQ(chip[start - 1], 0xFF);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), chip.begin() + start));
  EXPECT_EQ(chip[start + bytes.size()], 0xFF);
}

// With the datasheets' maximum program times the adapter's pause still outlasts each word:
// no word reaches a busy part, and what was written is what was meant.
TEST_F(ByteProgram, AtTheMaximumWordTimeEveryWordLands) {
  const test::PartRecords part = FindPart("SST25VF040B");
  AttachAdapter("chip=SST25VF040B:protect=none timing=realistic-max");
  AdapterSettings settings = WiredSettings();
  settings.SPI_Freq = 50000;
  WiredControl w(part, settings);
  const std::vector<uint8_t> bytes = RandomBytes(16384, 40);
  w.image() = bytes;
  w.control().m_rangeStart = 0x10000;
  ASSERT_EQ(w.Run(kOpWriteSpi), RC_SUCCESS);
  const std::vector<uint8_t> chip = ReadChip();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), chip.begin() + 0x10000));
}

// A part slower than its datasheet: the check after the first word finds it busy, and the
// write fails with the SPI time-out instead of ending as if every word had been written.
class SlowParts : public ByteProgram, public testing::WithParamInterface<const char*> {};

TEST_P(SlowParts, FailTheWriteWithTheSpiTimeOut) {
  const test::PartRecords part = FindPart("SST25VF040B");
  AttachAdapter(std::string("chip=SST25VF040B:protect=none ") + GetParam());
  AdapterSettings settings = WiredSettings();
  settings.SPI_Freq = 50000;
  WiredControl w(part, settings);
  w.image() = RandomBytes(4096, 41);
  EXPECT_EQ(w.Run(kOpWriteSpi), RC_SPI_COMM_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Faults, SlowParts,
                         testing::Values("timing=realistic fault=stretch-program:2",
                                         "timing=realistic-max fault=stretch-program:2",
                                         "fault=slow-program-from:0:1"));

}  // namespace
}  // namespace chipwright
