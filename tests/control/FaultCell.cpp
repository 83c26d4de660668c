// SPDX-License-Identifier: MIT
#include "tests/control/FaultCell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "control/ControlOperation.h"
#include "tests/control/WiredControl.h"

namespace chipwright::test {

namespace {

AdapterSettings Settings() {
  AdapterSettings s;
  s.SPI_Freq = 20000;
  s.I2C_Freq = 400;
  return s;
}

std::string NameWord(std::string text) {
  for (char& c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}

bool AllBytes(const std::vector<uint8_t>& bytes, uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
}

}  // namespace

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

bool JobErases(Job job) {
  return job == Job::kChipErase || job == Job::kRangeErase || job == Job::kEraseThenWrite;
}

std::string FaultCellName(const FaultCell& cell) {
  std::string name = NameWord(cell.part) + "_" + JobName(cell.job);
  for (const std::string& fault : cell.faults) name += "_" + NameWord(fault);
  return name;
}

bool IsFaultCode(const std::string& fault, ResultCode code) {
  struct KindCodes {
    const char* kind;
    std::vector<ResultCode> codes;
  };
  static const std::vector<ResultCode> kUnplugCodes = {
      RC_DEVICE_NOT_CONNECTED, RC_LINK_RECEIVE_TIMEOUT, RC_LINK_ERROR_602, RC_LINK_ERROR_601,
      RC_LINK_ERROR};
  static const KindCodes table[] = {
      {"nack-from", {RC_I2C_NO_ACK}},
      // An SPI part's status never shows ready; an I2C part acknowledges nothing.
      {"stuck-busy", {RC_SPI_COMM_TIMEOUT, RC_I2C_NO_ACK}},
      {"no-supply", {RC_I2C_NO_POWER, RC_SPI_NO_POWER}},
      // Found gone at the next open, or gone while a transfer was waiting: the failure of
      // that transfer (a report, a bulk read or write, a control request).
      {"unplug-after-commands", kUnplugCodes},
      {"unplug-after-blocks", kUnplugCodes},
      {"lose-block", {RC_LINK_ERROR}},
      {"stale-block", {RC_LINK_ERROR}},
      {"bad-mark", {RC_LINK_ERROR}},
      {"bad-opcode", {RC_LINK_ERROR}},
      {"error-word", {RC_LINK_BUFFER_OVERFLOW, RC_USB_RECEIVE_TIMEOUT}},
      // Beyond the run-again limit and the responses the program can produce.
      {"run-again", {RC_LINK_ERROR}},
      {"end-bits", {RC_LINK_ERROR}},
      {"flood-responses", {RC_LINK_ERROR}},
      // Only late.
      {"hold-report", {}},
  };
  const std::string kind = fault.substr(0, fault.find(':'));
  for (const KindCodes& entry : table) {
    if (kind == entry.kind) {
      return std::find(entry.codes.begin(), entry.codes.end(), code) != entry.codes.end();
    }
  }
  ADD_FAILURE() << "no result codes known for the fault " << fault;
  return false;
}

void PrepareFaultCells() {
  setenv("KORTARVIK2_SIMULATE", "KT2-CTL01 chip=none", 0);
  UsePrivateRuntimeFolder();
}

CellOutcome RunFaultCell(const FaultCell& cell, bool blankBusAllowed) {
  CellOutcome outcome;
  const PartRecords part = FindPart(cell.part);
  const bool i2c = !part.spi;
  const bool flash = part.spi && part.device.deviceType == kDeviceFlash;
  const std::size_t size = static_cast<std::size_t>(part.device.memorySize);
  const std::vector<uint8_t> before = RandomBytes(size, 31);
  std::string options = std::string("chip=") + cell.part;
  for (const std::string& fault : cell.faults) options += " fault=" + fault;
  AttachAdapter(options);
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
      w.part().eraseSet.selectedOpcode = part.eraseSet.serOpcode;
      w.part().eraseSet.selectedUnitBytes = part.eraseSet.serSizeKb * 1024;
      EXPECT_EQ(static_cast<uint32_t>(w.part().eraseSet.selectedUnitBytes), unit);
      w.sectors() = {unit, 2 * unit};
      std::fill(expected.begin() + unit, expected.begin() + 3 * unit, 0xFF);
      break;
  }
  if (cell.job == Job::kEraseThenWrite) {
    WiredControl eraser(part, Settings());
    outcome.result = eraser.Run(kOpChipEraseSpi);
    if (outcome.result != RC_SUCCESS) {
      // The write is not run after a failed erase; what the erase left is checked here.
      const std::vector<uint8_t> chip = ReadChip();
      EXPECT_EQ(chip.size(), size);
      for (std::size_t i = 0; i < chip.size(); ++i) {
        if (chip[i] != before[i] && chip[i] != 0xFF) {
          ADD_FAILURE() << "byte " << i << " neither kept nor erased by a failed erase";
          break;
        }
      }
      return outcome;
    }
  }
  outcome.result = w.Run(operation);
  EXPECT_EQ(w.control().m_busy.load(), 0);
  const std::vector<uint8_t> chip = ReadChip();
  EXPECT_EQ(chip.size(), size);
  if (chip.size() != size) return outcome;
  if (outcome.result == RC_SUCCESS) {
    // Success only where the job did what it is for.
    if (cell.job == Job::kRead) {
      outcome.readBlankBus = w.image() != before && AllBytes(w.image(), 0xFF);
      EXPECT_TRUE(w.image() == before || (blankBusAllowed && outcome.readBlankBus))
          << "read success with wrong data";
    }
    if (cell.job == Job::kVerify) {
      // Compared with an undriven bus, the first byte that is not 0xFF differs.
      const std::vector<uint8_t>& compared = w.image();
      const auto firstUsed =
          std::find_if(compared.begin(), compared.end(), [](uint8_t b) { return b != 0xFF; });
      const int32_t blankBusMismatch = static_cast<int32_t>(firstUsed - compared.begin());
      const int32_t mismatch = w.control().m_mismatchAddress;
      outcome.readBlankBus = mismatch != static_cast<int32_t>(size / 2) && mismatch == blankBusMismatch;
      EXPECT_TRUE(mismatch == static_cast<int32_t>(size / 2) || (blankBusAllowed && outcome.readBlankBus))
          << "verify reports a difference at " << mismatch;
    }
    EXPECT_TRUE(chip == expected) << "success, but the chip does not hold what the job left";
    return outcome;
  }
  // A failure: the image of a read is as it was, and no byte is written where the job
  // could not have written it (nor a byte a job that only reads could change).
  if (cell.job == Job::kRead) {
    EXPECT_TRUE(AllBytes(w.image(), 0x5A)) << "a failed read changed the image";
  }
  for (std::size_t i = 0; i < size; ++i) {
    const bool mayChange =
        (cell.job == Job::kWrite || cell.job == Job::kEraseThenWrite) ||
        cell.job == Job::kChipErase ||
        (cell.job == Job::kRangeErase && i >= unit && i < 3 * unit);
    if (!mayChange && chip[i] != before[i]) {
      ADD_FAILURE() << "byte " << i << " changed by a failed job";
      break;
    }
    if (mayChange && (cell.job == Job::kChipErase || cell.job == Job::kRangeErase) &&
        chip[i] != before[i] && chip[i] != 0xFF) {
      ADD_FAILURE() << "byte " << i << " neither kept nor erased by a failed erase";
      break;
    }
  }
  return outcome;
}

}  // namespace chipwright::test
