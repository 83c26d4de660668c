// SPDX-License-Identifier: MIT
#include "flows/Operations.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "model/AdapterAccess.h"
#include "model/ErrorReport.h"
#include "model/Sfdp.h"
#include "control/ControlOperation.h"
#include "control/TarvikControl.h"

namespace chipwright {

// ---- Erase commands ----

int EraseCommandMask(const MemoryDevice& part, const SpiInstructionSet& instructions,
                     const SpiEraseSet& eraseSet) {
  if (part.eraseSetIndex <= 0) return instructions.chipErase > 0 ? kEraseCer : 0;
  int mask = 0;
  if (eraseSet.serOpcode > 0 && eraseSet.serSizeKb > 0) mask |= kEraseSer;
  if (eraseSet.ber1Opcode > 0 && eraseSet.ber1SizeKb > 0) mask |= kEraseBer1;
  if (eraseSet.ber2Opcode > 0 && eraseSet.ber2SizeKb > 0) mask |= kEraseBer2;
  if (eraseSet.cerOpcode > 0) mask |= kEraseCer;
  return mask;
}

std::vector<int> EraseCommandList(int mask) {
  std::vector<int> list;
  for (int command : {kEraseCer, kEraseSer, kEraseBer1, kEraseBer2}) {
    if (mask & command) list.push_back(command);
  }
  return list;
}

const char* EraseCommandName(int command) {
  switch (command) {
    case kEraseCer: return "CER";
    case kEraseSer: return "SER";
    case kEraseBer1: return "BER1";
    case kEraseBer2: return "BER2";
    default: return "";
  }
}

int EraseCommandFromName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int command : {kEraseCer, kEraseSer, kEraseBer1, kEraseBer2}) {
    if (upper == EraseCommandName(command)) return command;
  }
  return 0;
}

bool ErasesByFill(const MemoryDevice& part, int mask) {
  return mask == 0 || part.deviceType == kDeviceEeprom;
}

uint32_t EraseUnitBytes(const SpiEraseSet& eraseSet, int command) {
  int32_t kb = 0;
  switch (command) {
    case kEraseSer: kb = eraseSet.serSizeKb; break;
    case kEraseBer1: kb = eraseSet.ber1SizeKb; break;
    case kEraseBer2: kb = eraseSet.ber2SizeKb; break;
    default: return 0;
  }
  return kb > 0 ? static_cast<uint32_t>(kb) * 1024u : 0;
}

bool SelectEraseUnit(int command, SpiEraseSet* eraseSet) {
  int32_t opcode = 0;
  switch (command) {
    case kEraseSer: opcode = eraseSet->serOpcode; break;
    case kEraseBer1: opcode = eraseSet->ber1Opcode; break;
    case kEraseBer2: opcode = eraseSet->ber2Opcode; break;
    default: return false;
  }
  eraseSet->selectedOpcode = opcode;
  eraseSet->selectedUnitBytes = static_cast<int32_t>(EraseUnitBytes(*eraseSet, command));
  return true;
}

// ---- Sector ranges ----

std::vector<uint32_t> BuildSectorEraseList(const std::vector<SectorRange>& ranges,
                                           uint32_t unitBytes, uint32_t memorySize) {
  std::vector<uint32_t> starts;
  if (unitBytes == 0) return starts;
  for (const SectorRange& range : ranges) {
    if (range.end < range.start) continue;
    // In 64 bits, so that a range over the whole 32-bit space neither wraps to zero units
    // nor runs past 4 GiB.
    const uint64_t units = (uint64_t{range.end} - range.start + 1) / unitBytes;
    for (uint64_t i = 0; i < units; ++i) {
      const uint64_t address = range.start + i * unitBytes;
      // The units of a range ascend, so none after the first beyond the end can count.
      if (address >= memorySize) break;
      starts.push_back(static_cast<uint32_t>(address));
    }
  }
  return starts;
}

// ---- Texts ----

std::string FormatVerifyError(int32_t address, uint8_t data) {
  char text[96];
  std::snprintf(text, sizeof text, platform::Tr("ベリファイ エラー : Address = %05X, Read data = %02X"),
                static_cast<unsigned>(address), static_cast<unsigned>(data));
  return text;
}

// ---- Running one control operation ----

ResultCode RunOperation(CTarvikControl& control, int operation, UserInterface& ui,
                        std::chrono::milliseconds pollInterval) {
  std::atomic<bool> done{false};
  std::thread worker;
  try {
    worker = std::thread([&] {
      RunControlOperation(control, operation);
      done.store(true, std::memory_order_release);
      // The waiting thread goes on as soon as the operation is over, not at its next poll:
      // a gang's units would otherwise each end up to a whole interval late.
      ui.WakeWait();
    });
  } catch (const std::system_error&) {
    control.m_result = RC_UNDEFINED;
    control.m_busy = 0;
    return control.m_result;
  }
  ui.WaitWhile([&] { return !done.load(std::memory_order_acquire); },
               [&] { ui.SetProgressPosition(control.m_progress.load()); }, pollInterval);
  worker.join();
  ui.SetProgressPosition(control.m_progress.load());
  return control.m_result;
}

void ConnectControl(CTarvikControl& control, ProgramState& state) {
  control.m_spiDevice = &state.m_currentSpiDevice;
  control.m_spiInstructions = &state.m_currentSpiInstructions;
  control.m_eraseSet = &state.m_currentEraseSet;
  control.m_dualQuadSet = &state.m_currentDualQuadSet;
  control.m_quadEnableSet = &state.m_currentQuadModeSet;
  control.m_i2cDevice = &state.m_currentI2cDevice;
  control.m_settings = &state.m_adapterSettings;
  control.m_unitId = state.m_selectedUnit;
}

bool ReadVerifyAllowed(const ProgramState& state) {
  return state.m_interface == kInterfaceSpi ||
         state.m_adapterSettings.I2C_Mode != kI2cUltraFast;
}

// ---- The four flows ----

OperationOutcome OperationFlows::RunFlow(const char* runningText,
                                         const std::function<void(OperationOutcome&)>& body) {
  OperationOutcome outcome;
  if (m_running) {
    outcome.ignored = true;
    return outcome;
  }
  m_running = true;
  m_ui.SetBusy(true);
  if (m_state.m_interface == kInterfaceSpi || m_state.m_interface == kInterfaceI2c) {
    m_ui.SetStatusText(runningText);
    body(outcome);
    // The libraries cannot tell an adapter the user may not open from no adapter at all.
    if (outcome.result != RC_SUCCESS && outcome.result != RC_CANCELLED)
      ShowAdapterAccessProblem(m_ui, m_state.m_instrument);
  } else {
    outcome.result = RC_UNDEFINED;
    ShowResultCode(m_ui, outcome.result);
  }
  m_ui.SetBusy(false);
  m_running = false;
  return outcome;
}

void OperationFlows::ReportWriteOrErase(OperationOutcome& outcome, const char* failedText,
                                        const char* doneText) {
  if (outcome.result == RC_CANCELLED) {
    outcome.cancelled = true;
    m_ui.SetStatusText("");
  } else if (outcome.result != RC_SUCCESS) {
    ShowResultCode(m_ui, outcome.result);
    m_ui.SetStatusText(failedText);
  } else {
    m_ui.SetStatusText(doneText);
  }
}

OperationFlows::OperationFlows(ProgramState& state, CTarvikControl& control, UserInterface& ui)
    : m_state(state), m_control(control), m_ui(ui) {
  // The legacy routines show their own messages, from the worker thread.
  m_control.m_ui = &ui;
}

void OperationFlows::SetImage(uint8_t* data, int32_t length) {
  m_data = data;
  m_length = length;
}

ResultCode OperationFlows::PrepareAndRun(int isI2c, int operation) {
  m_control.BeginOperation(isI2c);
  m_ui.SetProgressRange(m_control.m_progressMin, m_control.m_progressMax);
  m_control.m_data = m_data;
  m_control.m_length = m_length;
  m_control.m_rangeStart = m_imageStart;
  m_control.m_readIntoImage = m_readIntoImage;
  return RunOperation(m_control, operation, m_ui, m_pollInterval);
}

void OperationFlows::WaitFor(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  const auto until = std::chrono::steady_clock::now() + delay;
  m_ui.WaitWhile([until] { return std::chrono::steady_clock::now() < until; }, nullptr,
                 std::min(m_pollInterval, delay));
}

ResultCode OperationFlows::RunSpiErase() {
  const MemoryDevice& part = m_state.m_currentSpiDevice;
  const int mask =
      EraseCommandMask(part, m_state.m_currentSpiInstructions, m_state.m_currentEraseSet);
  if (ErasesByFill(part, mask)) return PrepareAndRun(0, kOpFillSpi);
  const int command = m_eraseCommand;
  if (command == kEraseCer) return PrepareAndRun(0, kOpChipEraseSpi);
  SelectEraseUnit(command, &m_state.m_currentEraseSet);
  if (!m_rangeSource) return RC_CANCELLED;
  std::vector<SectorRange> ranges;
  switch (m_rangeSource->ChooseRanges(&ranges)) {
    case SectorRangeSource::Choice::kCancel: return RC_CANCELLED;
    case SectorRangeSource::Choice::kFailed: return RC_UNDEFINED;
    case SectorRangeSource::Choice::kOk: break;
  }
  if (ranges.empty()) return RC_NO_SECTOR;
  const int32_t unit = m_state.m_currentEraseSet.selectedUnitBytes;
  m_sectorStarts = BuildSectorEraseList(ranges, unit > 0 ? static_cast<uint32_t>(unit) : 0,
                                        static_cast<uint32_t>(std::max(part.memorySize, 0)));
  ResultCode result = RC_SECTOR_RANGE_INVALID;
  if (!m_sectorStarts.empty()) {
    m_control.m_sectorList = &m_sectorStarts;
    result = PrepareAndRun(0, kOpSectorEraseSpi);
    m_control.m_sectorList = nullptr;
  }
  m_sectorStarts.clear();
  m_sectorStarts.shrink_to_fit();
  return result;
}

OperationOutcome OperationFlows::Read() {
  return RunFlow(kStatusReading, [this](OperationOutcome& outcome) {
    const bool i2c = m_state.m_interface != kInterfaceSpi;
    outcome.result = PrepareAndRun(i2c ? 1 : 0, i2c ? kOpReadI2c : kOpReadSpi);
    if (outcome.result != RC_SUCCESS) {
      ShowResultCode(m_ui, outcome.result);
      m_ui.SetStatusText(kStatusReadFailed);
      return;
    }
    m_ui.SetStatusText(kStatusRefreshing);
    if (m_refresh) m_refresh();
    m_ui.SetStatusText(kStatusReadDone);
  });
}

OperationOutcome OperationFlows::Write() {
  return RunFlow(kStatusWriting, [this](OperationOutcome& outcome) {
    if (m_state.m_interface != kInterfaceSpi) {
      outcome.result = PrepareAndRun(1, kOpWriteI2c);
    } else if (m_state.m_autoErase == 1) {
      m_ui.SetStatusText(kStatusErasing);
      outcome.result = RunSpiErase();
      if (outcome.result == RC_SUCCESS) {
        m_ui.SetStatusText(kStatusWriting);
        outcome.result = PrepareAndRun(0, kOpWriteSpi);
      }
    } else {
      WaitFor(m_writeStartDelay);
      outcome.result = PrepareAndRun(0, kOpWriteSpi);
    }
    ReportWriteOrErase(outcome, kStatusWriteFailed, kStatusWriteDone);
  });
}

OperationOutcome OperationFlows::Verify() {
  return RunFlow(kStatusVerifying, [this](OperationOutcome& outcome) {
    const bool i2c = m_state.m_interface != kInterfaceSpi;
    outcome.result = PrepareAndRun(i2c ? 1 : 0, i2c ? kOpVerifyI2c : kOpVerifySpi);
    if (outcome.result != RC_SUCCESS) {
      ShowResultCode(m_ui, outcome.result);
      m_ui.SetStatusText(kStatusVerifyFailed);
      return;
    }
    if (m_control.m_mismatchAddress == -1) {
      m_ui.ShowMessage(kVerifyOkMessage, kProgramCaption, MessageIcon::kInformation);
      m_ui.SetStatusText(kStatusVerifyOk);
      return;
    }
    outcome.mismatch = true;
    outcome.mismatchAddress = m_control.m_mismatchAddress;
    outcome.mismatchData = m_control.m_mismatchData;
    outcome.differences = m_control.m_differences;
    m_ui.ShowMessage(FormatVerifyError(outcome.mismatchAddress, outcome.mismatchData),
                     kProgramCaption, MessageIcon::kWarning);
    m_ui.SetStatusText(kStatusVerifyFailed);
  });
}

OperationOutcome OperationFlows::RunRegisterOperation(int operation, const char* runningText,
                                                      const char* failedText, const char* doneText,
                                                      const std::function<void()>& done) {
  return RunFlow(runningText, [&](OperationOutcome& outcome) {
    outcome.result = PrepareAndRun(0, operation);
    if (outcome.result != RC_SUCCESS) {
      ShowResultCode(m_ui, outcome.result);
      m_ui.SetStatusText(failedText);
      return;
    }
    if (done) done();
    m_ui.SetStatusText(doneText);
  });
}

OperationOutcome OperationFlows::ReadJedecId(uint8_t id[3]) {
  return RunRegisterOperation(kOpReadIdSpi, kStatusReading, kStatusReadFailed, kStatusReadDone,
                              [&] { std::copy(m_control.m_jedecId, m_control.m_jedecId + 3, id); });
}

OperationOutcome OperationFlows::ReadSfdp(std::vector<uint8_t>* table) {
  table->clear();
  OperationOutcome outcome;
  // Each round reads what the bytes so far say the tables need; it ends when that no
  // longer grows (or the first bytes are no SFDP).
  for (uint32_t wanted = SfdpBytesToRead(nullptr, 0); wanted > table->size();
       wanted = SfdpBytesToRead(table->data(), table->size())) {
    while (table->size() < wanted) {
      m_control.m_sfdpAddress = static_cast<uint32_t>(table->size());
      m_control.m_sfdpLength =
          std::min<uint32_t>(wanted - m_control.m_sfdpAddress, CTarvikControl::kSfdpPieceBytes);
      outcome = RunRegisterOperation(kOpReadSfdpSpi, kStatusReading, kStatusReadFailed, kStatusReadDone, [&] {
        table->insert(table->end(), m_control.m_sfdp, m_control.m_sfdp + m_control.m_sfdpLength);
      });
      if (!outcome.Succeeded()) return outcome;
    }
  }
  return outcome;
}

OperationOutcome OperationFlows::ReadStatusRegister(uint8_t* status1) {
  return RunRegisterOperation(kOpReadStatusSpi, kStatusReading, kStatusReadFailed, kStatusReadDone,
                              [&] { *status1 = m_control.m_statusRegister; });
}

OperationOutcome OperationFlows::WriteStatusRegister(uint8_t status1) {
  m_control.m_statusRegister = status1;
  return RunRegisterOperation(kOpWriteStatusSpi, kStatusWriting, kStatusWriteFailed, kStatusWriteDone, nullptr);
}

OperationOutcome OperationFlows::Erase() {
  return RunFlow(kStatusErasing, [this](OperationOutcome& outcome) {
    if (m_state.m_interface != kInterfaceSpi)
      outcome.result = PrepareAndRun(1, kOpFillI2c);
    else
      outcome.result = RunSpiErase();
    ReportWriteOrErase(outcome, kStatusEraseFailed, kStatusEraseDone);
  });
}

}  // namespace chipwright
