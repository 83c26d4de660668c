// SPDX-License-Identifier: MIT
// Two simulator faults at once, each pair of fault kinds on an SPI Flash, an SPI EEPROM and
// an I2C EEPROM: every cell sound (FaultCell.h), and a failure's code one that a fault of
// the pair gives when it fires.
//
// Which of the two a job meets first depends on the job (a block count against a command
// count, a status poll against an unplug), so either fault's code is right. One fault can
// also make the other fire where it alone would not (a program run again produces the block
// a block fault counts to), or undo it (a program run again after a block without its mark
// gives every response again): a success is sound when the chip and the image hold what the
// job was to leave, which the cell checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/control/FaultCell.h"

namespace chipwright::test {
namespace {

struct PairCell {
  const char* part;
  const char* first;
  const char* second;
  Job job;
};

bool ChipIgnoresReads(const char* part, const std::vector<std::string>& faults, Job job) {
  bool stuck = false;
  for (const std::string& fault : faults) stuck = stuck || fault == "stuck-busy";
  return stuck && std::string(part) == "25LC640A" && (job == Job::kRead || job == Job::kVerify);
}

CellOutcome RunSound(const char* part, std::vector<std::string> faults, Job job) {
  const bool blankBus = ChipIgnoresReads(part, faults, job);
  const FaultCell cell{part, std::move(faults), job};
  SCOPED_TRACE(FaultCellName(cell));
  return RunFaultCell(cell, blankBus);
}

std::string CellName(const testing::TestParamInfo<PairCell>& info) {
  const PairCell& c = info.param;
  return FaultCellName({c.part, {c.first, c.second}, c.job});
}

class FaultPairs : public testing::TestWithParam<PairCell> {
 protected:
  static void SetUpTestSuite() { PrepareFaultCells(); }
};

TEST_P(FaultPairs, CellIsSoundWithACodeOfOneOfTheFaults) {
  const PairCell& c = GetParam();
  const ResultCode both = RunSound(c.part, {c.first, c.second}, c.job).result;
  if (both != RC_SUCCESS) {
    EXPECT_TRUE(IsFaultCode(c.first, both) || IsFaultCode(c.second, both))
        << "the pair ends the job with " << both;
  }
}

// One item of each kind of fault, with counts that fall inside every job.
const char* const kFaultKinds[] = {
    "nack-from:0x100",      "stuck-busy",    "no-supply",        "unplug-after-commands:50",
    "unplug-after-blocks:2", "lose-block:2",  "stale-block:2",    "hold-report:1:50",
    "error-word:0x0001",    "end-bits:0x40", "bad-mark:1",       "bad-opcode:2",
    "run-again",            "flood-responses"};

// Every pair of fault kinds on each part (an I2C fault only on the I2C part, where the other
// parts cannot meet it); the job turns through the part's jobs from pair to pair, so that
// each job meets about as many pairs. CHIPWRIGHT_FAULT_PAIRS=every-job (set when the test
// program lists its cases) runs every pair on every job of the part instead, four times as
// many cells.
std::vector<PairCell> AllPairCells() {
  const char* breadth = std::getenv("CHIPWRIGHT_FAULT_PAIRS");
  const bool everyJob = breadth && std::string(breadth) == "every-job";
  struct PartKind {
    const char* name;
    bool flash;
    bool i2c;
  };
  const PartKind parts[] = {{"W25Q16JV-IQ", true, false}, {"25LC640A", false, false},
                            {"24LC256", false, true}};
  const Job flashJobs[] = {Job::kRead,   Job::kWrite,     Job::kEraseThenWrite,
                           Job::kVerify, Job::kChipErase, Job::kRangeErase};
  const Job eepromJobs[] = {Job::kRead, Job::kWrite, Job::kVerify};
  const std::size_t kinds = sizeof kFaultKinds / sizeof kFaultKinds[0];
  std::vector<PairCell> cells;
  for (const PartKind& part : parts) {
    std::size_t turn = 0;
    for (std::size_t a = 0; a < kinds; ++a) {
      for (std::size_t b = a + 1; b < kinds; ++b) {
        const bool i2cFault = std::string(kFaultKinds[a]).rfind("nack-from", 0) == 0 ||
                              std::string(kFaultKinds[b]).rfind("nack-from", 0) == 0;
        if (i2cFault && !part.i2c) continue;
        const std::size_t jobCount = part.flash ? 6 : 3;
        for (std::size_t j = 0; j < jobCount; ++j) {
          if (!everyJob && j != turn % jobCount) continue;
          const Job job = part.flash ? flashJobs[j] : eepromJobs[j];
          cells.push_back({part.name, kFaultKinds[a], kFaultKinds[b], job});
        }
        ++turn;
      }
    }
  }
  return cells;
}

INSTANTIATE_TEST_SUITE_P(Simulated, FaultPairs, testing::ValuesIn(AllPairCells()), CellName);

}  // namespace
}  // namespace chipwright::test
