// Every fault of the simulator against every operation on an SPI Flash, an SPI EEPROM and an
// I2C EEPROM, with instant timing. Each cell must be sound: the operation ends, a failure is
// never reported as success (a success leaves exactly what the operation was to leave), a
// failed read leaves the image as it was, and nothing is written where the operation could
// not have written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/ControlOperation.h"
#include "tests/control/WiredControl.h"

namespace chipwright {
namespace {

using test::AttachAdapter;
using test::FindPart;
using test::LoadChip;
using test::RandomBytes;
using test::ReadChip;
using test::WiredControl;

AdapterSettings Settings() {
  AdapterSettings s;
  s.SPI_Freq = 20000;
  s.I2C_Freq = 400;
  return s;
}

enum class Job { kRead, kWrite, kEraseThenWrite, kVerify, kChipErase, kRangeErase };

const char* JobName(Job job) {
  switch (job) {
    case Job::kRead: return "Read";
    case Job::kWrite: return "Write";
    case Job::kEraseThenWrite: return "EraseThenWrite";
    case Job::kVerify: return "Verify";
    case Job::kChipErase: return "ChipErase";
    case Job::kRangeErase: return "RangeErase";
  }
  return "";
}

struct Cell {
  const char* part;
  const char* fault;
  Job job;
};

std::string CellName(const testing::TestParamInfo<Cell>& info) {
  std::string fault = info.param.fault;
  for (char& c : fault) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  std::string part = info.param.part;
  for (char& c : part) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return part + "_" + JobName(info.param.job) + "_" + fault;
}

class FaultMatrix : public testing::TestWithParam<Cell> {
 protected:
  static void SetUpTestSuite() {
    setenv("KORTARVIK2_SIMULATE", "KT2-CTL01 chip=none", 0);
    test::UsePrivateRuntimeFolder();
  }
};

TEST_P(FaultMatrix, CellIsSound) {
  const Cell& cell = GetParam();
  const test::PartRecords part = FindPart(cell.part);
  const bool i2c = !part.spi;
  const bool flash = part.spi && part.device.deviceType == kDeviceFlash;
  const std::size_t size = static_cast<std::size_t>(part.device.memorySize);
  const std::vector<uint8_t> before = RandomBytes(size, 31);
  AttachAdapter(std::string("chip=") + cell.part + (*cell.fault ? std::string(" fault=") + cell.fault : ""));
  LoadChip(before);
  WiredControl w(part, Settings());
  const std::vector<uint8_t> image = RandomBytes(size, 32);
  std::vector<uint8_t> expected = before;  // the chip after a successful job
  // A range erase of the second 4 KiB unit (and the unit after it).
  const uint32_t unit = 4096;
  int operation = 0;
  switch (cell.job) {
    case Job::kRead:
      operation = i2c ? kOpReadI2c : kOpReadSpi;
      std::fill(w.image().begin(), w.image().end(), 0x5A);
      break;
    case Job::kWrite:
    case Job::kEraseThenWrite:
      operation = i2c ? kOpWriteI2c : kOpWriteSpi;
      w.image() = image;
      // Programming a Flash that is not erased only clears bits.
      for (std::size_t i = 0; i < size; ++i) {
        expected[i] = flash && cell.job == Job::kWrite ? (before[i] & image[i]) : image[i];
      }
      break;
    case Job::kVerify:
      operation = i2c ? kOpVerifyI2c : kOpVerifySpi;
      w.image() = before;
      w.image()[size / 2] ^= 0x01;
      break;
    case Job::kChipErase:
      operation = kOpChipEraseSpi;
      std::fill(expected.begin(), expected.end(), 0xFF);
      break;
    case Job::kRangeErase:
      operation = kOpSectorEraseSpi;
      w.sectors() = {unit, 2 * unit};
      std::fill(expected.begin() + unit, expected.begin() + 3 * unit, 0xFF);
      break;
  }
  if (cell.job == Job::kEraseThenWrite) {
    WiredControl eraser(part, Settings());
    const ResultCode erased = eraser.Run(kOpChipEraseSpi);
    if (erased != RC_SUCCESS) {
      // The write is not run after a failed erase; what the erase left is checked below.
      const std::vector<uint8_t> chip = ReadChip();
      for (std::size_t i = 0; i < size; ++i) {
        ASSERT_TRUE(chip[i] == before[i] || chip[i] == 0xFF) << "byte " << i;
      }
      return;
    }
  }
  const ResultCode result = w.Run(operation);
  EXPECT_EQ(w.control().m_busy.load(), 0);
  const std::vector<uint8_t> chip = ReadChip();
  if (result == RC_SUCCESS) {
    // Success only where the job did what it is for.
    if (cell.job == Job::kRead) {
      EXPECT_TRUE(w.image() == before) << "read success with wrong data";
    }
    if (cell.job == Job::kVerify) {
      EXPECT_EQ(w.control().m_mismatchAddress, static_cast<int32_t>(size / 2));
    }
    EXPECT_TRUE(chip == expected) << "success, but the chip does not hold what the job left";
    return;
  }
  // A failure: the image of a read is as it was, and no byte is written where the job
  // could not have written it (nor a byte a job that only reads could change).
  if (cell.job == Job::kRead) {
    EXPECT_TRUE(std::all_of(w.image().begin(), w.image().end(), [](uint8_t b) { return b == 0x5A; }));
  }
  for (std::size_t i = 0; i < size; ++i) {
    const bool mayChange =
        (cell.job == Job::kWrite || cell.job == Job::kEraseThenWrite) ||
        cell.job == Job::kChipErase ||
        (cell.job == Job::kRangeErase && i >= unit && i < 3 * unit);
    if (!mayChange) {
      ASSERT_EQ(chip[i], before[i]) << "byte " << i << " changed by a failed job";
    } else if (cell.job == Job::kChipErase || cell.job == Job::kRangeErase) {
      ASSERT_TRUE(chip[i] == before[i] || chip[i] == 0xFF) << "byte " << i;
    }
  }
}

std::vector<Cell> AllCells() {
  struct PartKind {
    const char* name;
    bool flash;  // the erase jobs are Flash jobs
  };
  const PartKind parts[] = {{"W25Q16JV-IQ", true}, {"25LC640A", false}, {"24LC256", false}};
  const char* faults[] = {
      "",                        "nack-from:0x100",        "stuck-busy",
      "no-supply",               "unplug-after-commands:1", "unplug-after-commands:3",
      "unplug-after-commands:50", "unplug-after-commands:200", "unplug-after-commands:1000",
      "unplug-after-blocks:1",   "unplug-after-blocks:2",  "lose-block:1",  "lose-block:2",
      "stale-block:2",           "hold-report:1:50",       "error-word:0x0001",
      "error-word:0x0100",       "end-bits:0x40",          "end-bits:0x20",
      "bad-mark:1",              "bad-mark:2",             "bad-opcode:1",
      "bad-opcode:2",            "run-again",              "flood-responses"};
  const Job jobs[] = {Job::kRead,   Job::kWrite,     Job::kEraseThenWrite,
                      Job::kVerify, Job::kChipErase, Job::kRangeErase};
  std::vector<Cell> cells;
  for (const PartKind& part : parts) {
    for (const char* fault : faults) {
      for (Job job : jobs) {
        const bool erases = job == Job::kChipErase || job == Job::kRangeErase || job == Job::kEraseThenWrite;
        // An SPI EEPROM busy for ever answers reads with 0xFF and the read program asks it
        // for no status: nothing the host could see.
        const bool unseen = !part.flash && std::string(part.name) == "25LC640A" &&
                            std::string(fault) == "stuck-busy" &&
                            (job == Job::kRead || job == Job::kVerify);
        if ((!erases || part.flash) && !unseen) cells.push_back({part.name, fault, job});
      }
    }
  }
  return cells;
}

INSTANTIATE_TEST_SUITE_P(Simulated, FaultMatrix, testing::ValuesIn(AllCells()), CellName);

}  // namespace
}  // namespace chipwright
