// SPDX-License-Identifier: MIT
// One cell of the fault matrices: a job on a part of the shipped database, run through
// libKORTARVIK2.so on a simulated adapter with some simulator faults set, and the soundness
// verdict on what it left: the job ends, a failure is never reported as success (a success
// leaves exactly what the job was to leave), a failed read leaves the image as it was, and
// nothing is written where the job could not have written.
#pragma once

#include <string>
#include <vector>

#include "model/ResultCode.h"

namespace chipwright::test {

enum class Job { kRead, kWrite, kEraseThenWrite, kVerify, kChipErase, kRangeErase };

const char* JobName(Job job);
// The erase jobs are Flash jobs.
bool JobErases(Job job);

struct FaultCell {
  const char* part;
  std::vector<std::string> faults;  // simulator fault items, none for a clean run
  Job job;
};

// The test's name: part, job and faults, with every character but letters and digits as '_'.
std::string FaultCellName(const FaultCell& cell);

// What a cell showed besides the verdict.
struct CellOutcome {
  ResultCode result = RC_SUCCESS;
  // Data a successful read or verify saw on a chip that does not drive its output (every
  // byte 0xFF), where the chip's contents were not 0xFF.
  bool readBlankBus = false;
};

// Attaches the part's simulated chip with the faults, runs the job and checks the verdict
// with gtest assertions. A chip that ignores reads (a 25xx EEPROM busy for ever) leaves its
// output undriven, and the bus then reads 0xFF: a read or verify that succeeds with that is
// the chip's answer, not a fault of the job, when blankBusAllowed is set.
CellOutcome RunFaultCell(const FaultCell& cell, bool blankBusAllowed = false);

// True when code is a result code the fault item gives when it fires: what the host can see
// of that fault (an adapter that is gone, a response that never comes, a block that breaks
// the response walk, the chip's status), whichever job meets it.
bool IsFaultCode(const std::string& fault, ResultCode code);

// Once per test program: a private runtime folder and the simulated adapter through the
// environment. Call from SetUpTestSuite.
void PrepareFaultCells();

}  // namespace chipwright::test
