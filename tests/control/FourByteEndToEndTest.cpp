// SPDX-License-Identifier: MIT
// SPI NOR Flash above 16 MiB end to end: parts of the shipped database of each way of
// reaching the upper addresses (4-byte opcodes, the 4-byte mode, the 4-byte mode with an
// extended address register), simulated with their own facts, through libKORTARVIK2.so as
// the program binds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "control/ControlOperation.h"
#include "tests/control/WiredControl.h"

namespace chipwright {
namespace {

using test::AttachAdapter;
using test::FindPart;
using test::RandomBytes;
using test::ReadChip;
using test::WiredControl;
using test::WiredSettings;

constexpr uint32_t kSixteenMiB = 16u * 1024 * 1024;

// The board powers the part, as in a repair: the part keeps its 4-byte mode and its extended
// address register from one program to the next, so that what a job leaves behind shows.
AdapterSettings BoardPoweredSettings(SpiMode spiMode) {
  AdapterSettings s = WiredSettings(spiMode);
  s.PowerCtrl = 0;
  return s;
}

// Status registers 1-3, configuration and extended address register of the simulated part.
std::vector<uint8_t> ChipRegisters() {
  const std::string reply = test::SimRequest(std::string("status ") + test::kSerial);
  const std::string key = "registers=";
  const std::size_t at = reply.find(key);
  std::vector<uint8_t> bytes;
  if (at == std::string::npos) {
    ADD_FAILURE() << reply;
    return bytes;
  }
  std::istringstream hex(reply.substr(at + key.size()));
  std::string digits;
  hex >> digits;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The part is in 3-byte mode with the lowest bank selected, as a system that boots from it
// expects. bit = where the part shows its 4-byte mode in the register 15h reads.
void ExpectThreeByteMode(uint8_t bit) {
  const std::vector<uint8_t> registers = ChipRegisters();
  ASSERT_EQ(registers.size(), 5u);
  EXPECT_EQ(registers[2] & bit, 0) << "left in 4-byte mode";
  EXPECT_EQ(registers[4], 0) << "extended address register left at another bank";
}

class FourByteEndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("KORTARVIK2_SIMULATE", "KT2-CTL01 chip=none", 0);
    test::UsePrivateRuntimeFolder();
  }
};

struct FourByteCase {
  const char* part;
  int addressType;
  SpiMode mode;
  uint8_t modeBit;  // the 4-byte mode in the register 15h reads
};

class FourByteParts : public FourByteEndToEnd,
                      public testing::WithParamInterface<FourByteCase> {};

// A random image written, read back and verified; a difference above 16 MiB is found where
// it is (a 3-byte read would compare the lowest bank there); the top block erased and only
// it; the part left in 3-byte mode after every job.
TEST_P(FourByteParts, WriteReadVerifyAndEraseTheTopBlock) {
  const FourByteCase& c = GetParam();
  const test::PartRecords part = FindPart(c.part);
  ASSERT_EQ(part.device.addressType, c.addressType);
  ASSERT_GT(part.device.memorySize, static_cast<int32_t>(kSixteenMiB));
  AttachAdapter(std::string("chip=") + c.part + " supply=external");
  WiredControl w(part, BoardPoweredSettings(c.mode));

  const std::vector<uint8_t> original = RandomBytes(w.image().size(), 19);
  w.image() = original;
  ASSERT_EQ(w.Run(kOpWriteSpi), RC_SUCCESS);
  ASSERT_TRUE(ReadChip() == original);
  ExpectThreeByteMode(c.modeBit);

  std::fill(w.image().begin(), w.image().end(), 0);
  ASSERT_EQ(w.Run(kOpReadSpi), RC_SUCCESS);
  ASSERT_TRUE(w.image() == original);
  ExpectThreeByteMode(c.modeBit);

  ASSERT_EQ(w.Run(kOpVerifySpi), RC_SUCCESS);
  EXPECT_EQ(w.control().m_mismatchAddress, -1);
  const uint32_t changed = kSixteenMiB + 0x1235;
  w.image()[changed] ^= 0x40;
  ASSERT_EQ(w.Run(kOpVerifySpi), RC_SUCCESS);
  EXPECT_EQ(w.control().m_mismatchAddress, static_cast<int32_t>(changed));
  EXPECT_EQ(w.control().m_mismatchData, original[changed]);
  ExpectThreeByteMode(c.modeBit);

  // The largest erase unit of the part, at the top of the chip.
  const SpiEraseSet& e = part.eraseSet;
  ASSERT_GT(e.ber2SizeKb, 0);
  const uint32_t unit = static_cast<uint32_t>(e.ber2SizeKb) * 1024;
  const uint32_t top = static_cast<uint32_t>(part.device.memorySize) - unit;
  w.part().eraseSet.selectedOpcode = e.ber2Opcode;
  w.part().eraseSet.selectedUnitBytes = static_cast<int32_t>(unit);
  w.sectors() = {top};
  ASSERT_EQ(w.Run(kOpSectorEraseSpi), RC_SUCCESS);
  std::vector<uint8_t> expected = original;
  std::fill(expected.begin() + top, expected.end(), 0xFF);
  EXPECT_TRUE(ReadChip() == expected) << "not only the top block was erased";
  ExpectThreeByteMode(c.modeBit);
}

std::string CaseName(const testing::TestParamInfo<FourByteCase>& info) {
  std::string name = std::string(info.param.part) + "_" +
                     (info.param.mode == kSpiSingle ? "Single"
                      : info.param.mode == kSpiDual ? "Dual" : "Quad");
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    AddressTypes, FourByteParts,
    testing::Values(
        // 32 MiB with 4-byte opcodes.
        FourByteCase{"W25Q256JV-IQ", 5, kSpiSingle, 0x01},
        FourByteCase{"W25Q256JV-IQ", 5, kSpiDual, 0x01},
        FourByteCase{"W25Q256JV-IQ", 5, kSpiQuad, 0x01},
        // 32 MiB that only has the 4-byte mode (B7h/E9h).
        FourByteCase{"MX25L25635E", 6, kSpiSingle, 0x20},
        FourByteCase{"MX25L25635E", 6, kSpiDual, 0x20},
        FourByteCase{"MX25L25635E", 6, kSpiQuad, 0x20},
        // 4-byte mode, B7h/E9h after WREN, and an extended address register that leaving the
        // mode sets to 1.
        FourByteCase{"W25Q256FV", 7, kSpiSingle, 0x01},
        FourByteCase{"W25Q256FV", 7, kSpiQuad, 0x01},
        // 128 MiB: over a million pages, some twenty segments per write.
        FourByteCase{"GD55B01G", 5, kSpiSingle, 0x01},
        FourByteCase{"GD55B01G", 5, kSpiQuad, 0x01},
        // Micron, whose programs and erases end on the flag status register: one die of
        // 64 MiB, and a stack of two dice of 64 MiB.
        FourByteCase{"MT25QL512", 5, kSpiSingle, 0x01},
        FourByteCase{"MT25QL512", 5, kSpiQuad, 0x01},
        FourByteCase{"MT25QL01G", 5, kSpiSingle, 0x01}),
    CaseName);

// The chip erase of a 4-byte-mode part needs no mode: the whole chip is blank and the part
// stays in 3-byte mode.
TEST_F(FourByteEndToEnd, ChipEraseOfAFourByteModePart) {
  const test::PartRecords part = FindPart("MX25L25635E");
  AttachAdapter("chip=MX25L25635E supply=external");
  test::LoadChip(RandomBytes(part.device.memorySize, 4));
  WiredControl w(part, BoardPoweredSettings(kSpiSingle));
  ASSERT_EQ(w.Run(kOpChipEraseSpi), RC_SUCCESS);
  EXPECT_TRUE(ReadChip() == std::vector<uint8_t>(part.device.memorySize, 0xFF));
  ExpectThreeByteMode(0x20);
}

// A write that fails part-way (a page above 24 MiB keeps the part busy past the program's
// status poll) stops the adapter's program before its own E9h; the part is switched back to
// 3-byte mode all the same, and what was written before the failure stays.
TEST_F(FourByteEndToEnd, AFailedWriteLeavesTheFourByteModePartInThreeByteMode) {
  struct Case {
    const char* part;
    uint8_t modeBit;
  } cases[] = {{"MX25L25635E", 0x20}, {"W25Q256FV", 0x01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    const test::PartRecords part = FindPart(c.part);
    const uint32_t failing = 0x01800000;
    AttachAdapter(std::string("chip=") + c.part +
                  " supply=external fault=slow-program-from:0x1800000:200");
    WiredControl w(part, BoardPoweredSettings(kSpiSingle));
    w.image() = RandomBytes(w.image().size(), 23);
    EXPECT_EQ(w.Run(kOpWriteSpi), RC_SPI_COMM_TIMEOUT);
    ExpectThreeByteMode(c.modeBit);
    const std::vector<uint8_t> chip = ReadChip();
    EXPECT_TRUE(std::equal(chip.begin(), chip.begin() + failing, w.image().begin()))
        << "the pages before the failure were not written";
    EXPECT_EQ(chip[failing + 256], 0xFF) << "the program went on after the failure";
  }
}

// ---- Micron's flag status register ----

// On a stack of dice the end of a page program in the second die shows in the flag status
// register alone. The write polls it and every page arrives. The same program waiting on WIP
// (as for a part without the register) sends the next page while the die still programs,
// and the part drops it: the write reports success and the data is not there.
TEST_F(FourByteEndToEnd, PagesInTheSecondDieOfAStackWaitForTheFlagStatusRegister) {
  test::PartRecords part = FindPart("MT25QL01G");
  ASSERT_TRUE(part.device.flagStatusRegister);
  AttachAdapter("chip=MT25QL01G supply=external");
  const uint32_t secondDie = 0x04000000;
  const std::vector<uint8_t> data = RandomBytes(0x4000, 31);
  const auto writeAt = [&](uint32_t start) {
    WiredControl w(part, BoardPoweredSettings(kSpiSingle));
    w.image() = data;
    w.control().m_rangeStart = start;
    EXPECT_EQ(w.Run(kOpWriteSpi), RC_SUCCESS);
    EXPECT_EQ(w.Run(kOpVerifySpi), RC_SUCCESS);
    return w.control().m_mismatchAddress;
  };
  const uint32_t polled = secondDie + 0x10000;
  EXPECT_EQ(writeAt(polled), -1);
  std::vector<uint8_t> chip = ReadChip();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), chip.begin() + polled));

  part.device.flagStatusRegister = false;
  const uint32_t onWipAlone = secondDie + 0x100000;
  EXPECT_GT(writeAt(onWipAlone), static_cast<int32_t>(onWipAlone))
      << "WIP alone did not lose the pages that followed the first";
  chip = ReadChip();
  EXPECT_FALSE(std::equal(data.begin(), data.end(), chip.begin() + onWipAlone));
}

// What the flag status register reports as failed fails the job, which a wait on WIP alone
// would report as done: here programs and erases refused for a protected area (the block
// protection that the command line checks before a job is set behind the control's back).
// The next job starts from cleared failure bits.
TEST_F(FourByteEndToEnd, AFailureInTheFlagStatusRegisterFailsTheJob) {
  const test::PartRecords part = FindPart("MT25QL512");
  ASSERT_TRUE(part.device.flagStatusRegister);
  AttachAdapter("chip=MT25QL512 supply=external");
  WiredControl w(part, BoardPoweredSettings(kSpiSingle));
  const uint32_t size = static_cast<uint32_t>(part.device.memorySize);
  w.control().m_statusRegister = 0x1C;  // BP2-BP0: the upper 4 MiB
  ASSERT_EQ(w.Run(kOpWriteStatusSpi), RC_SUCCESS);

  const std::vector<uint8_t> data = RandomBytes(0x1000, 8);
  w.image() = data;
  w.control().m_rangeStart = size - 0x1000;
  EXPECT_EQ(w.Run(kOpWriteSpi), RC_SPI_STATUS_ERROR);

  const uint32_t unit = static_cast<uint32_t>(part.eraseSet.ber2SizeKb) * 1024;
  w.part().eraseSet.selectedOpcode = part.eraseSet.ber2Opcode;
  w.part().eraseSet.selectedUnitBytes = static_cast<int32_t>(unit);
  w.sectors() = {size - unit};
  test::LoadChip(std::vector<uint8_t>(size, 0x00));
  EXPECT_EQ(w.Run(kOpSectorEraseSpi), RC_SPI_STATUS_ERROR);
  EXPECT_EQ(w.Run(kOpChipEraseSpi), RC_SPI_STATUS_ERROR);
  EXPECT_TRUE(ReadChip() == std::vector<uint8_t>(size, 0x00));

  w.control().m_statusRegister = 0x00;
  ASSERT_EQ(w.Run(kOpWriteStatusSpi), RC_SUCCESS);
  EXPECT_EQ(w.Run(kOpSectorEraseSpi), RC_SUCCESS);
  EXPECT_EQ(w.Run(kOpWriteSpi), RC_SUCCESS);
  const std::vector<uint8_t> chip = ReadChip();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), chip.begin() + (size - 0x1000)));
  EXPECT_TRUE(std::all_of(chip.begin() + (size - unit), chip.end() - 0x1000,
                          [](uint8_t b) { return b == 0xFF; }));
}

// An adapter that asks for every program to be run again is not working: the job ends with
// the link error after the settings' number of runs, and so does the program that takes the
// part out of 4-byte mode after that failure, instead of asking again for ever.
TEST_F(FourByteEndToEnd, AnAdapterThatAlwaysAsksToRunAgainEndsTheJob) {
  const test::PartRecords part = FindPart("EN25QH256");
  ASSERT_EQ(part.device.addressType, 6);
  for (int operation : {kOpReadSpi, kOpVerifySpi}) {
    SCOPED_TRACE(operation);
    AttachAdapter("chip=EN25QH256 fault=run-again");
    WiredControl w(part, WiredSettings(kSpiSingle));
    EXPECT_EQ(w.Run(operation), RC_LINK_ERROR);
    // Each program is run once and then as often again as the settings allow.
    const long programs = test::SimStats()["programs-started"];
    EXPECT_GT(programs, 0);
    EXPECT_LE(programs, 2L * (w.settings().RunAgainLimit + 1));
  }
}

}  // namespace
}  // namespace chipwright
