// SPDX-License-Identifier: MIT
// Every fault of the simulator against every operation on an SPI Flash, an SPI EEPROM and an
// I2C EEPROM, with instant timing; each cell must be sound (FaultCell.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/control/FaultCell.h"

namespace chipwright::test {
namespace {

struct Cell {
  const char* part;
  const char* fault;
  Job job;
};

FaultCell ToFaultCell(const Cell& cell) {
  FaultCell faultCell{cell.part, {}, cell.job};
  if (*cell.fault) faultCell.faults.push_back(cell.fault);
  return faultCell;
}

std::string CellName(const testing::TestParamInfo<Cell>& info) {
  return FaultCellName(ToFaultCell(info.param));
}

// A 25xx EEPROM in its write cycle takes no instruction but RDSR, and its output stays
// undriven for the others, so a read of one that is busy for ever sees 0xFF on every byte
// (the bus's pull-up). The read program asks for no status (a chip that ends its write
// cycles is ready long before the next read), so the read succeeds with 0xFF and the verify
// reports the first byte that is not 0xFF: nothing the host could tell from a blank chip.
bool ChipIgnoresReads(const Cell& cell) {
  return std::string(cell.part) == "25LC640A" && std::string(cell.fault) == "stuck-busy" &&
         (cell.job == Job::kRead || cell.job == Job::kVerify);
}

class FaultMatrix : public testing::TestWithParam<Cell> {
 protected:
  static void SetUpTestSuite() { PrepareFaultCells(); }
};

TEST_P(FaultMatrix, CellIsSound) {
  const Cell& cell = GetParam();
  const bool blankBus = ChipIgnoresReads(cell);
  const CellOutcome outcome = RunFaultCell(ToFaultCell(cell), blankBus);
  if (blankBus) {
    EXPECT_EQ(outcome.result, RC_SUCCESS);
    EXPECT_TRUE(outcome.readBlankBus) << "the busy chip's undriven output should read 0xFF";
  } else if (!*cell.fault) {
    EXPECT_EQ(outcome.result, RC_SUCCESS);
  } else if (outcome.result != RC_SUCCESS) {
    EXPECT_TRUE(IsFaultCode(cell.fault, outcome.result))
        << cell.fault << " ended the job with " << outcome.result;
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
        if (!JobErases(job) || part.flash) cells.push_back({part.name, fault, job});
      }
    }
  }
  return cells;
}

INSTANTIATE_TEST_SUITE_P(Simulated, FaultMatrix, testing::ValuesIn(AllCells()), CellName);

}  // namespace
}  // namespace chipwright::test
