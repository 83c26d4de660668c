// SPDX-License-Identifier: MIT
#include "flows/Jobs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "control/Tarvik2Control.h"
#include "control/TarvikControl.h"
#include "model/CustomParts.h"
#include "model/Sfdp.h"
#include "platform/Language.h"
#include "platform/ProfileFile.h"
#include "platform/TextFormat.h"

namespace chipwright {

std::unique_ptr<CTarvikControl> CreateControl(ProgramState& state) {
  std::unique_ptr<CTarvikControl> control;
  if (state.m_instrument == kInstrumentTarvik2) {
    control = std::make_unique<CTarvik2Control>();
  } else {
    control = std::make_unique<CTarvikControl>();
  }
  ConnectControl(*control, state);
  return control;
}

int WholeChipEraseCommand(const SpiEraseSet& eraseSet, int mask) {
  const std::vector<int> offered = EraseCommandList(mask);
  if (offered.empty()) return 0;
  int command = offered.front();
  if (command == kEraseCer) return command;
  // No chip erase: the whole part in the largest unit it offers, the fewest commands and
  // the shortest erase (a 128 MiB part takes 2,048 erases of 64 KB, not 32,768 of 4 KB).
  for (int c : offered) {
    if (EraseUnitBytes(eraseSet, c) > EraseUnitBytes(eraseSet, command)) command = c;
  }
  return command;
}

int SmallestEraseUnitCommand(const SpiEraseSet& eraseSet, int mask) {
  int command = 0;
  uint32_t smallest = 0;
  for (int c : EraseCommandList(mask)) {
    const uint32_t bytes = EraseUnitBytes(eraseSet, c);
    if (c != kEraseCer && bytes > 0 && (smallest == 0 || bytes < smallest)) {
      smallest = bytes;
      command = c;
    }
  }
  return command;
}

namespace {

std::string HexAddress(uint64_t value) {
  return platform::Format("0x%llX", static_cast<unsigned long long>(value));
}

}  // namespace

bool ChooseErase(const ProgramState& state, const EraseWish& wish, EraseChoice* choice,
                 std::vector<std::string>* notes, std::string* error) {
  const MemoryDevice& part = state.m_currentSpiDevice;
  const SpiEraseSet& set = state.m_currentEraseSet;
  const int mask = EraseCommandMask(part, state.m_currentSpiInstructions, set);
  const bool named = !wish.unitType.empty() || !wish.ranges.empty();
  *choice = EraseChoice();
  if (state.m_interface != kInterfaceSpi) {
    if (!named) return true;
    *error = platform::Tr("I2C parts are erased whole (by writing 0xFF); %1 and %2 do not apply",
                          {wish.unitTypeOption, wish.rangeOption});
    return false;
  }
  if (ErasesByFill(part, mask)) {
    if (!named) return true;  // the fill covers the range of the job alone
    *error = platform::Tr("the part '%1' is erased by writing 0xFF over the whole chip; it has no sector or block erase",
                          {std::string(part.name)});
    return false;
  }
  std::string offeredNames;
  for (int c : EraseCommandList(mask)) {
    if (c != kEraseCer) offeredNames += (offeredNames.empty() ? "" : ", ") + std::string(EraseCommandName(c));
  }
  if (!named && !wish.jobRange) {
    choice->command = WholeChipEraseCommand(set, mask);
    if (choice->command == kEraseCer) return true;
  } else if (!wish.unitType.empty()) {
    choice->command = EraseCommandFromName(wish.unitType);
    if (choice->command == 0 || choice->command == kEraseCer) {
      *error = platform::Tr("%1 must be SER, BER1 or BER2, not '%2'", {wish.unitTypeOption, wish.unitType});
      return false;
    }
    if (!(mask & choice->command)) {
      *error = offeredNames.empty()
                   ? platform::Tr("the part '%1' has no %2; it offers no sector or block erase",
                                  {part.name, EraseCommandName(choice->command)})
                   : platform::Tr("the part '%1' has no %2; it offers %3",
                                  {part.name, EraseCommandName(choice->command), offeredNames});
      return false;
    }
  } else {
    choice->command = SmallestEraseUnitCommand(set, mask);
    if (choice->command == 0) {
      *error = platform::Tr("the part '%1' offers no sector or block erase, only the chip erase", {std::string(part.name)});
      return false;
    }
  }
  choice->sectors = true;
  const uint32_t unit = EraseUnitBytes(set, choice->command);
  const uint32_t size = static_cast<uint32_t>(part.memorySize);
  std::vector<SectorRange> ranges = wish.ranges;
  if (ranges.empty()) ranges.push_back(wish.jobRange.value_or(SectorRange{0, size - 1}));
  for (const SectorRange& range : ranges) {
    const std::string text = HexAddress(range.start) + "-" + HexAddress(range.end);
    if (range.end < range.start) {
      *error = platform::Tr("malformed range '%1': its end lies before its start", {text});
      return false;
    }
    if (range.start % unit != 0 || (uint64_t{range.end} + 1) % unit != 0) {
      const uint64_t alignedStart = range.start / unit * unit;
      const uint64_t alignedEnd = (uint64_t{range.end} / unit + 1) * unit - 1;
      *error = platform::Tr("range '%1' does not lie on %2 boundaries of %3 KB; the units it touches are %4-%5",
                            {text, std::string(EraseCommandName(choice->command)), std::to_string(unit / 1024),
                             HexAddress(alignedStart), HexAddress(alignedEnd)});
      return false;
    }
    if (range.end >= size && notes) {
      notes->push_back(platform::Tr("range '%1' reaches beyond the end of the part (%2); only the units below it are erased",
                                    {text, HexAddress(size - 1)}));
    }
    choice->ranges.push_back(range);
  }
  return true;
}

std::vector<SectorRange> ErasedRanges(const JobRequest& request) {
  if (request.erase.sectors && !request.erase.ranges.empty()) return request.erase.ranges;
  return {WrittenRange(request)};
}

SectorRange WrittenRange(const JobRequest& request) {
  return {request.start, static_cast<uint32_t>(uint64_t{request.start} + request.length - 1)};
}

bool Erases(const JobRequest& request) {
  return request.kind == JobKind::kErase || (request.kind == JobKind::kWrite && request.autoErase);
}

bool ChecksProtection(JobKind kind, const ProgramState& state) {
  return (kind == JobKind::kWrite || kind == JobKind::kErase) && state.m_interface == kInterfaceSpi &&
         state.m_currentSpiInstructions.rdsr > 0 && state.m_currentSpiInstructions.wrsr > 0;
}

bool ChecksPartSize(const JobRequest& request, const ProgramState& state) {
  return (request.kind == JobKind::kWrite || request.kind == JobKind::kErase) && !request.forcePart &&
         state.m_interface == kInterfaceSpi && state.m_currentSpiDevice.deviceType == kDeviceFlash;
}

std::string ProtectionBitNames(uint8_t status1) {
  std::string bits;
  for (int bit = 2; bit <= 4; ++bit) {
    if (status1 & (1u << bit)) bits += (bits.empty() ? "BP" : " BP") + std::to_string(bit - 2);
  }
  if (status1 & kStatusProtectBit) bits += bits.empty() ? "SRP0" : " SRP0";
  return bits;
}

std::string ProtectionStatusText(uint8_t status1) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", status1);
  const std::string bits = ProtectionBitNames(status1);
  return platform::Tr("status register 1 = %1:", {hex}) + (bits.empty() ? "" : " " + bits);
}

std::string JobFailureText(const JobResult& result, const JobFailureWords& words) {
  const uint8_t status1 = result.status1;
  const std::string srp =
      (status1 & kStatusProtectBit)
          ? platform::Tr("; SRP0 is set too: with the WP# pin held low the bits cannot be changed")
          : "";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", result.answer.status1);
  switch (result.failure) {
    case JobFailure::kNoChip:
      return result.answer.answer == ChipAnswer::kStaysBusy
                 ? platform::Tr("no chip answers (status register 1 = %1: the chip stays busy and "
                                "takes no commands): is the right chip in the clip?", {hex})
                 : platform::Tr("no chip answers (status register 1 reads %1): is a chip in the "
                                "clip and supplied?", {hex});
    case JobFailure::kSupplyVoltage: return result.supply.refusal + words.forceVoltageHint;
    case JobFailure::kPartSizeDisagrees:
      return SfdpSizeRefusal(result.partName, result.partBytes, result.chipBytes) + words.forcePartHint;
    case JobFailure::kStatusUnreadable: return platform::Tr("the status register could not be read");
    case JobFailure::kProtected:
      return platform::Tr("the chip's block protection is on (%1): the chip ignores writes and "
                          "erases of the blocks these bits protect, up to the whole chip%2. Nothing "
                          "was changed; %3 clears the bits first",
                          {ProtectionStatusText(status1), srp, words.unprotect});
    case JobFailure::kUnprotectFailed: return platform::Tr("the block protection bits could not be cleared");
    case JobFailure::kStillProtected:
      return platform::Tr("the block protection bits did not clear (%1): the status register is "
                          "protected (SRP0 set and the WP# pin held low?). Nothing else was changed",
                          {ProtectionStatusText(result.statusAfter)});
    case JobFailure::kBlocksLocked:
      return platform::Tr("the chip's block protection register locks its blocks (72h reads %1): the "
                          "chip ignores writes and erases of the locked blocks, and every power-up "
                          "locks them all again. Nothing was changed; %2 unlocks them first (98h)",
                          {BlockLocksHex(result.blockLocks), words.unprotect});
    case JobFailure::kBlocksStillLocked:
      return platform::Tr("the block protection register did not clear after the unlock (72h reads %1). "
                          "Nothing else was changed", {BlockLocksHex(result.blockLocksAfter)});
    case JobFailure::kSmartImpossible:
      return platform::Tr("%1: the chip must be erased first and the part offers no sector or block erase",
                          {words.smart});
    case JobFailure::kReadsDiffer:
      return platform::Tr("the two reads of the chip differ (loose wiring or too high a clock?): %1",
                          {FormatDifferenceSummary(result.readsDiffer)});
    default: return "";
  }
}

std::string BlockLocksHex(const std::vector<uint8_t>& locks) {
  std::string text;
  char hex[4];
  for (uint8_t b : locks) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += (text.empty() ? "" : " ") + std::string(hex);
  }
  return text;
}

// ---- Supply voltage ----

namespace {

const std::string& SelectedPartName(const ProgramState& state) {
  return (state.m_interface == kInterfaceSpi ? state.m_currentSpiDevice : state.m_currentI2cDevice).name;
}

}  // namespace

std::optional<SupplyRange> SelectedPartSupplyRange(const ProgramState& state) {
  const InterfaceKind interface = state.m_interface;
  if (interface != kInterfaceSpi && interface != kInterfaceI2c) return std::nullopt;
  if (state.m_manufacturerIndex < 0) {
    // A custom part's entry is read where the window and the dialogs keep it.
    platform::ProfileFile settings;
    if (state.m_settingsPath.empty() || !settings.Load(state.m_settingsPath)) return std::nullopt;
    return CustomPartSupplyRange(settings, interface, state.m_partIndex);
  }
  return DatabasePartSupplyRange(interface, state.m_manufacturerName, SelectedPartName(state));
}

SupplyCheck CheckSupplyVoltage(const ProgramState& state) {
  SupplyCheck check;
  const std::optional<SupplyRange> range = SelectedPartSupplyRange(state);
  if (!range) return check;
  check.range = *range;
  const AdapterSettings& s = state.m_adapterSettings;
  const std::optional<double> volts = PowerLevelVolts(s.PowerLevel);
  // Neither adapter switches its supply on at a level it has no voltage for.
  if (s.PowerCtrl != 1 || !volts) {
    check.verdict = SupplyVerdict::kBoardSupplies;
    check.warning = ExternalSupplyWarning(SelectedPartName(state), *range);
    return check;
  }
  check.volts = *volts;
  if (SupplyVoltageFits(*range, *volts)) {
    check.verdict = SupplyVerdict::kFits;
    return check;
  }
  check.verdict = SupplyVerdict::kOutside;
  check.refusal = SupplyVoltageRefusal(SelectedPartName(state), *range, *volts);
  check.warning = SupplyVoltageForcedWarning(SelectedPartName(state), *range, *volts);
  return check;
}

// ---- Whether a chip answers ----

namespace {

// How long a chip may stay busy before a job that only reads: a program or erase that a
// previous job left running ends well within this.
constexpr std::chrono::milliseconds kBusyWait{1000};
constexpr std::chrono::milliseconds kBusyPoll{100};

}  // namespace

bool CanCheckChipAnswers(const ProgramState& state) {
  return state.m_interface == kInterfaceSpi && state.m_currentSpiInstructions.rdsr > 0;
}

ChipAnswerCheck CheckChipAnswers(OperationFlows& flows, bool waitWhileBusy) {
  ChipAnswerCheck check;
  const auto deadline = std::chrono::steady_clock::now() + kBusyWait;
  while (true) {
    const OperationOutcome read = flows.ReadStatusRegister(&check.status1);
    if (!read.Succeeded()) {
      check.result = read.result != RC_SUCCESS ? read.result : RC_UNDEFINED;
      check.answer = ChipAnswer::kUnreadable;
      return check;
    }
    // A data line that nothing drives reads all ones.
    if (check.status1 == 0xFF) {
      check.answer = ChipAnswer::kNoChip;
      return check;
    }
    if (!waitWhileBusy || (check.status1 & kStatusBusyBit) == 0) return check;
    if (std::chrono::steady_clock::now() >= deadline) {
      check.answer = ChipAnswer::kStaysBusy;
      return check;
    }
    std::this_thread::sleep_for(kBusyPoll);
  }
}

// ---- The result ----

ResultCode JobResult::Code() const {
  switch (failure) {
    case JobFailure::kNone: return RC_SUCCESS;
    case JobFailure::kNoChip: return kNoChipAnswersCode;
    // The status register, or the block protection register read after it.
    case JobFailure::kStatusUnreadable: return answer.result != RC_SUCCESS ? answer.result : outcome.result;
    case JobFailure::kUnprotectFailed:
    case JobFailure::kOperation:
    case JobFailure::kReadsDiffer:
      return outcome.result != RC_SUCCESS ? outcome.result : RC_UNDEFINED;
    default: return RC_SUCCESS;
  }
}

SpiMode ComparisonReadMode(const ProgramState& state) {
  // A dual-output read gives the same bytes in about half the bus time and needs no register
  // write; a quad read would set the quad-enable bit and clear it again, a change to the chip
  // the job does not need.
  const SpiMode mode = state.m_adapterSettings.SPI_Mode;
  const MemoryDevice& part = state.m_currentSpiDevice;
  // The multi-wire frame needs both the dual/quad set and the quad-mode set of the part.
  const bool hasDualRead = part.dualQuadSetIndex > 0 && part.quadModeIndex > 0 &&
                           state.m_currentDualQuadSet.dor != 0;
  return mode == kSpiSingle && hasDualRead ? kSpiDual : mode;
}

// ---- One unit ----

namespace {

// A check's own steps are not the job's: their texts, boxes and progress stay out of sight;
// the waits still pass in the user interface's wait.
class UnseenSteps : public UserInterface {
 public:
  explicit UnseenSteps(UserInterface& ui) : m_ui(ui) {}
  void ShowMessage(const std::string&, const std::string&, MessageIcon) override {}
  bool AskYesNo(const std::string&, const std::string&, MessageIcon) override { return false; }
  void SetStatusText(const std::string&) override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPosition(int) override {}
  void WaitWhile(const std::function<bool()>& condition, const std::function<void()>&,
                 std::chrono::milliseconds interval) override {
    m_ui.WaitWhile(condition, nullptr, interval);
  }

 private:
  UserInterface& m_ui;
};

}  // namespace

JobRunner::JobRunner(ProgramState& state, CTarvikControl& control, UserInterface& ui, JobEvents& events)
    : m_state(state), m_control(control), m_ui(ui), m_events(events), m_flows(state, control, ui) {}

bool JobRunner::CheckAnswers(JobResult* result) {
  UnseenSteps unseen(m_ui);
  uint8_t scratch[1] = {0xFF};
  OperationFlows check(m_state, m_control, unseen);
  check.SetImage(scratch, sizeof scratch);
  result->answer = CheckChipAnswers(check, true);
  // A status read that fails on the adapter's side fails the job's own operation the same
  // way, which then reports it as it always has.
  if (result->answer.answer == ChipAnswer::kAnswers || result->answer.answer == ChipAnswer::kUnreadable)
    return true;
  result->failure = JobFailure::kNoChip;
  return false;
}

// A part chosen with the wrong size writes a wrapped image or erases too little; a chip
// that describes itself says its size. A table that cannot be read, or has no usable
// size, leaves the choice as it is.
bool JobRunner::CheckPartSize(JobResult* result) {
  UnseenSteps unseen(m_ui);
  uint8_t scratch[1] = {0xFF};
  OperationFlows quiet(m_state, m_control, unseen);
  quiet.SetImage(scratch, sizeof scratch);
  std::vector<uint8_t> table;
  if (!quiet.ReadSfdp(&table).Succeeded()) return true;
  const std::optional<uint64_t> chipBytes = SfdpDensityBytes(ParseSfdp(table));
  if (!chipBytes || *chipBytes == static_cast<uint64_t>(m_state.m_currentSpiDevice.memorySize)) return true;
  result->chipBytes = *chipBytes;
  result->partBytes = static_cast<uint64_t>(m_state.m_currentSpiDevice.memorySize);
  result->partName = m_state.m_currentSpiDevice.name;
  result->failure = JobFailure::kPartSizeDisagrees;
  return false;
}

// With block protection bits set the chip ignores the writes and erases of the protected
// blocks, so the job stops before anything is sent that changes the chip, unless the bits
// are to be cleared: then they are cleared and read back.
bool JobRunner::CheckProtection(const JobRequest& request, JobResult* result) {
  // Its progress counts the register's byte; the job's own total is set after it.
  m_events.StepBytes(1);
  UnseenSteps unseen(m_ui);
  OperationFlows quiet(m_state, m_control, unseen);
  uint8_t scratch[1] = {0xFF};
  quiet.SetImage(scratch, sizeof scratch);
  OperationFlows& flows = m_checksShown ? m_flows : quiet;
  // A write or erase waits for the chip itself, and fails with its own code when it stays busy.
  result->answer = CheckChipAnswers(flows, false);
  result->status1 = result->answer.status1;
  if (result->answer.answer == ChipAnswer::kUnreadable) {
    result->failure = JobFailure::kStatusUnreadable;
    return false;
  }
  // All ones is no chip, never a chip with every bit set.
  if (result->answer.answer != ChipAnswer::kAnswers) {
    result->failure = JobFailure::kNoChip;
    return false;
  }
  // On these parts bits 2-4 of the status register are no protection bits: the blocks are
  // locked by a register of their own.
  if (m_state.m_currentSpiDevice.blocksLockedAtPowerUp) return CheckBlockLocks(request, flows, result);
  const uint8_t status1 = result->status1;
  if ((status1 & kBlockProtectBits) == 0) return true;
  if (!request.unprotect && !m_events.ClearProtection(status1)) {
    result->failure = JobFailure::kProtected;
    return false;
  }
  const uint8_t cleared = static_cast<uint8_t>(status1 & ~kProtectionBits);
  result->statusAfter = status1;
  OperationOutcome step = flows.WriteStatusRegister(cleared);
  if (step.Succeeded()) step = flows.ReadStatusRegister(&result->statusAfter);
  if (!step.Succeeded()) {
    result->outcome = step;
    result->failure = JobFailure::kUnprotectFailed;
    return false;
  }
  if ((result->statusAfter & kBlockProtectBits) != 0) {
    result->failure = JobFailure::kStillProtected;
    return false;
  }
  result->protectionCleared = true;
  m_events.ProtectionCleared(status1);
  return true;
}

// Every power-up locks these parts' blocks: the register is read, and unlocked where asked,
// and then every program of the job unlocks them again (the control keeps the request).
bool JobRunner::CheckBlockLocks(const JobRequest& request, OperationFlows& flows, JobResult* result) {
  OperationOutcome step = flows.ReadBlockLocks(&result->blockLocks);
  if (!step.Succeeded()) {
    result->outcome = step;
    result->failure = JobFailure::kStatusUnreadable;
    return false;
  }
  const auto clear = [](const std::vector<uint8_t>& locks) {
    return std::all_of(locks.begin(), locks.end(), [](uint8_t b) { return b == 0; });
  };
  if (clear(result->blockLocks)) return true;
  if (!request.unprotect && !m_events.UnlockBlocks(result->blockLocks)) {
    result->failure = JobFailure::kBlocksLocked;
    return false;
  }
  step = flows.UnlockBlocks(&result->blockLocksAfter);
  if (!step.Succeeded()) {
    result->outcome = step;
    result->failure = JobFailure::kUnprotectFailed;
    return false;
  }
  if (!clear(result->blockLocksAfter)) {
    result->failure = JobFailure::kBlocksStillLocked;
    return false;
  }
  result->protectionCleared = true;
  m_events.BlocksUnlocked();
  return true;
}

// Reads the chip, erases the units that programming cannot turn into the image, programs
// the pages that then differ, and verifies what it wrote.
OperationOutcome JobRunner::RunSmartWrite(std::vector<uint8_t>& image, JobResult* result) {
  const uint32_t size = static_cast<uint32_t>(image.size());
  std::vector<uint8_t> chip(size, 0xFF);
  m_flows.SetImage(chip.data(), static_cast<int32_t>(size));
  // The control reads the settings where the state keeps them: the mode is changed for the
  // read alone; erase, program and verify run in the mode the settings give.
  const SpiMode settingsMode = m_state.m_adapterSettings.SPI_Mode;
  m_state.m_adapterSettings.SPI_Mode = ComparisonReadMode(m_state);
  OperationOutcome outcome = m_flows.Read();
  m_state.m_adapterSettings.SPI_Mode = settingsMode;
  if (!outcome.Succeeded()) return outcome;
  const MemoryDevice& part = m_state.m_currentSpiDevice;
  const int mask = EraseCommandMask(part, m_state.m_currentSpiInstructions, m_state.m_currentEraseSet);
  std::vector<EraseUnitChoice> units;
  for (int command : {kEraseSer, kEraseBer1, kEraseBer2}) {
    if (mask & command) units.push_back({command, EraseUnitBytes(m_state.m_currentEraseSet, command)});
  }
  const SmartWritePlan plan =
      PlanSmartWrite(chip.data(), image.data(), size, static_cast<uint32_t>(part.pageSize), units);
  if (!plan.possible) {
    result->failure = JobFailure::kSmartImpossible;
    outcome.result = RC_UNDEFINED;
    return outcome;
  }
  for (const SmartWritePlan::Erase& erase : plan.erases) {
    FixedSectorRanges ranges(erase.ranges);
    m_flows.SetEraseCommand(erase.command);
    m_flows.SetSectorRangeSource(&ranges);
    outcome = m_flows.Erase();
    m_flows.SetSectorRangeSource(nullptr);
    if (!outcome.Succeeded()) return outcome;
  }
  // Each step's progress counts the bytes of that step, not the chip's.
  for (const SectorRange& run : plan.programRuns) {
    m_events.StepBytes(run.end - run.start + 1);
    m_flows.SetImage(image.data() + run.start, static_cast<int32_t>(run.end - run.start + 1));
    m_flows.SetImageStart(run.start);
    outcome = m_flows.Write();
    if (!outcome.Succeeded()) break;
  }
  // What was written is verified: the erased units and the programmed pages.
  std::vector<SectorRange> touched = plan.programRuns;
  for (const SmartWritePlan::Erase& erase : plan.erases) touched.insert(touched.end(), erase.ranges.begin(), erase.ranges.end());
  std::sort(touched.begin(), touched.end(), [](const SectorRange& a, const SectorRange& b) { return a.start < b.start; });
  std::vector<SectorRange> merged;
  for (const SectorRange& range : touched) {
    if (!merged.empty() && range.start <= uint64_t{merged.back().end} + 1) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  for (const SectorRange& range : merged) {
    if (!outcome.Succeeded()) break;
    m_events.StepBytes(range.end - range.start + 1);
    m_flows.SetImage(image.data() + range.start, static_cast<int32_t>(range.end - range.start + 1));
    m_flows.SetImageStart(range.start);
    outcome = m_flows.Verify();
  }
  m_flows.SetImage(image.data(), static_cast<int32_t>(size));
  m_flows.SetImageStart(0);
  m_events.StepBytes(size);
  if (outcome.Succeeded()) {
    result->smartWritten = true;
    result->smartPlan = plan;
  }
  return outcome;
}

// The second read of a read or verify twice: the two reads must agree; a verify then
// compares the first with the image it was given (expected).
void JobRunner::ReadAgain(const JobRequest& request, std::vector<uint8_t>& image,
                          const std::vector<uint8_t>& expected, JobResult* result) {
  OperationOutcome& outcome = result->outcome;
  std::vector<uint8_t> again(image.size(), 0xFF);
  m_flows.SetImage(again.data(), static_cast<int32_t>(again.size()));
  outcome = m_flows.Read();
  m_flows.SetImage(image.data(), static_cast<int32_t>(image.size()));
  if (!outcome.Succeeded()) return;
  const DifferenceSummary reads = SummarizeDifferences(image.data(), again.data(), image.size(), request.start);
  if (!reads.Empty()) {
    result->readsDiffer = reads;
    result->failure = JobFailure::kReadsDiffer;
    outcome.result = RC_UNDEFINED;
    return;
  }
  if (request.kind != JobKind::kVerify) return;
  const uint8_t* read = image.data();
  const auto first = std::mismatch(read, read + image.size(), expected.data()).first;
  if (first == read + image.size()) {
    m_ui.ShowMessage(kVerifyOkMessage, kProgramCaption, MessageIcon::kInformation);
    return;
  }
  outcome.mismatch = true;
  outcome.mismatchAddress = static_cast<int32_t>(request.start + (first - read));
  outcome.mismatchData = *first;
  outcome.differences = SummarizeDifferences(read, expected.data(), image.size(), request.start);
  m_ui.ShowMessage(FormatVerifyError(outcome.mismatchAddress, outcome.mismatchData), kProgramCaption,
                   MessageIcon::kWarning);
}

JobResult JobRunner::Run(const JobRequest& request, std::vector<uint8_t>& image) {
  JobResult result = RunSteps(request, image);
  m_events.Ended(result);
  return result;
}

JobResult JobRunner::RunSteps(const JobRequest& request, std::vector<uint8_t>& image) {
  JobResult result;
  // Every job switches the supply on first (unless it is off): a part powered outside its
  // range may be destroyed, so nothing is sent then.
  result.supply = CheckSupplyVoltage(m_state);
  if (result.supply.verdict == SupplyVerdict::kOutside && !request.forceVoltage) {
    result.failure = JobFailure::kSupplyVoltage;
    return result;
  }
  if (!result.supply.warning.empty()) m_events.SupplyWarning(result.supply.warning);
  m_flows.SetImage(image.data(), static_cast<int32_t>(image.size()));
  m_flows.SetImageStart(request.start);
  // Sector ranges chosen beforehand; otherwise a sector erase asks the owner's source.
  FixedSectorRanges ranges(request.erase.ranges);
  m_flows.SetEraseCommand(request.erase.command);
  if (request.erase.sectors) m_flows.SetSectorRangeSource(&ranges);
  struct Unwatched {
    JobEvents& events;
    ~Unwatched() { events.ControlRunning(nullptr); }
  } unwatched{m_events};
  m_events.ControlRunning(&m_control);
  const bool reads = request.kind == JobKind::kRead || request.kind == JobKind::kVerify ||
                     request.kind == JobKind::kBlankCheck;
  // The legacy adapter's routines poll the status register on the host before every transfer
  // and fail with their own message when nothing answers; the KOR-TARVIK2 runs whole
  // programs, and a read there would take a missing chip for one that holds all 0xFF.
  if (reads && m_state.m_instrument == kInstrumentTarvik2 && CanCheckChipAnswers(m_state) &&
      !CheckAnswers(&result))
    return result;
  if (ChecksPartSize(request, m_state) && !CheckPartSize(&result)) return result;
  if (ChecksProtection(request.kind, m_state)) {
    const bool unprotected = CheckProtection(request, &result);
    m_events.StepBytes(request.length);
    if (!unprotected) return result;
  }

  OperationOutcome& outcome = result.outcome;
  // A verify twice compares the two reads, then the first with the image.
  std::vector<uint8_t> expected;
  if (request.readTwice && request.kind == JobKind::kVerify) expected = image;
  if (reads) {
    outcome = request.kind == JobKind::kVerify && !request.readTwice ? m_flows.Verify() : m_flows.Read();
  } else if (request.kind == JobKind::kWrite) {
    outcome = request.smart ? RunSmartWrite(image, &result) : m_flows.Write();
    if (outcome.Succeeded() && request.verifyAfterWrite && !request.smart) outcome = m_flows.Verify();
  } else {
    outcome = m_flows.Erase();
  }
  result.operationEnded = outcome.Succeeded();
  if (request.readTwice && outcome.Succeeded()) ReadAgain(request, image, expected, &result);
  if (!expected.empty()) image = std::move(expected);
  if (result.failure == JobFailure::kNone && !outcome.Succeeded()) result.failure = JobFailure::kOperation;
  if (request.kind == JobKind::kBlankCheck && result.Succeeded()) {
    result.blank = CheckBlank(image.data(), image.size(), request.start);
  }
  return result;
}

// ---- Parts ----

std::optional<SpiMode> SpiModeOfName(std::string_view name) {
  if (name == "single") return kSpiSingle;
  if (name == "dual") return kSpiDual;
  if (name == "quad") return kSpiQuad;
  return std::nullopt;
}

std::optional<I2cMode> I2cModeOfName(std::string_view name) {
  if (name == "standard") return kI2cStandardFast;
  if (name == "hs") return kI2cHighSpeed;
  if (name == "ultra") return kI2cUltraFast;
  return std::nullopt;
}

std::string Lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<PartPlace> FindParts(const DeviceDatabase& db, const std::string& name,
                                 const std::string& manufacturer) {
  std::vector<PartPlace> found;
  const std::string wantedName = Lowercase(name);
  const std::string wantedMaker = Lowercase(manufacturer);
  for (InterfaceKind interface : {kInterfaceSpi, kInterfaceI2c}) {
    for (int m = 0; m < db.ManufacturerCount(interface); ++m) {
      if (!manufacturer.empty() && Lowercase(db.ManufacturerName(interface, m)) != wantedMaker)
        continue;
      for (int p = 0; p < db.PartCount(interface, m); ++p) {
        if (Lowercase(db.PartName(interface, m, p)) == wantedName) found.push_back({interface, m, p});
      }
    }
  }
  return found;
}

// ---- Identification ----

void SelectIdentificationPart(ProgramState& state) {
  state.m_interface = kInterfaceSpi;
  state.m_manufacturerIndex = -1;
  MemoryDevice& d = state.m_currentSpiDevice;
  d = MemoryDevice();
  d.name = "JEDEC";
  d.deviceType = kDeviceFlash;
  d.memorySize = 3;
  d.pageSize = 256;
  d.addressType = 3;
  d.bitWidth = 8;
  state.m_currentSpiInstructions = SpiInstructionSet();
  state.m_currentSpiInstructions.rdsr = 0x05;
}

IdentifyResult IdentifyChip(ProgramState& state, UserInterface& ui, Identification* found,
                            bool readSfdp) {
  std::unique_ptr<CTarvikControl> control = CreateControl(state);
  OperationFlows flows(state, *control, ui);
  uint8_t buffer[3] = {0xFF, 0xFF, 0xFF};
  flows.SetImage(buffer, sizeof buffer);
  if (!flows.ReadJedecId(found->id).Succeeded()) return IdentifyResult::kUnreadable;
  if (NoChipAnswers(found->id)) return IdentifyResult::kNoChip;
  found->sfdp.clear();
  if (readSfdp && !flows.ReadSfdp(&found->sfdp).Succeeded()) return IdentifyResult::kUnreadable;
  found->inDatabase.clear();
  found->elsewhere.clear();
  for (const JedecPart& part : PartsWithJedecId(found->id)) {
    const bool listed = !FindParts(state.m_deviceDatabase, part.part, part.manufacturer).empty();
    (listed ? found->inDatabase : found->elsewhere).push_back(part);
  }
  return IdentifyResult::kIdentified;
}

// ---- A part from the chip's own tables ----

std::vector<std::string> CompareSfdpWithSelectedPart(const SfdpInfo& info, const ProgramState& state) {
  const SpiPartFacts facts{&state.m_currentSpiDevice, &state.m_currentSpiInstructions, &state.m_currentEraseSet,
                           &state.m_currentDualQuadSet};
  return CompareSfdpWithPart(info, facts);
}

bool SelectSfdpPart(ProgramState& state, const std::vector<uint8_t>& table, const std::string& name,
                    bool keep, std::string* error) {
  const SfdpInfo info = ParseSfdp(table);
  CustomSpiPart part;
  std::string why;
  if (!info.signature) {
    *error = SfdpSummary(info);
    while (!error->empty() && error->back() == '\n') error->pop_back();
    return false;
  }
  if (!BuildPartFromSfdp(info, name, &part, &why)) {
    *error = why;
    return false;
  }
  if (keep) {
    *error = CustomNameProblem(name);
    if (!error->empty()) return false;
    platform::ProfileFile settings;
    int errorNumber = 0;
    if (!settings.Load(state.m_settingsPath, &errorNumber) && errorNumber != ENOENT) {
      *error = platform::Tr("cannot read the settings file '%1': %2", {state.m_settingsPath, std::strerror(errorNumber)});
      return false;
    }
    CustomSpiEntry entry;
    BuildSfdpCustomEntry(info, name, &entry, &why);
    std::vector<CustomSpiEntry> entries = LoadCustomSpiEntries(settings);
    const auto same = std::find_if(entries.begin(), entries.end(),
                                   [&](const CustomSpiEntry& e) { return e.entryName == name; });
    if (same != entries.end()) *same = entry;
    else entries.push_back(entry);
    StoreCustomSpiSection(entries, &settings);
    if (!settings.Save(state.m_settingsPath, error)) {
      *error = platform::Tr("cannot keep the part in the settings file '%1': %2", {state.m_settingsPath, *error});
      return false;
    }
  }
  state.m_customSpiDevice = part.device;
  state.m_customSpiInstructions = part.instructions;
  state.m_customEraseSet = part.eraseSet;
  state.m_customDualQuadSet = part.dualQuadSet;
  state.m_customQuadModeSet = part.quadModeSet;
  SelectCustomPart(state, kInterfaceSpi);
  return true;
}

// ---- Gang jobs ----

std::string PerUnitFileName(const std::string& path, int unit) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot <= nameStart) dot = path.size();
  return path.substr(0, dot) + "-u" + std::to_string(unit) + path.substr(dot);
}

std::vector<UnitJobResult> RunGangJob(const JobRequest& request, const ProgramState& state,
                                      std::vector<uint8_t>& image, const std::vector<int>& units,
                                      const std::vector<GangUnitIo>& io,
                                      const std::function<bool()>& saveRead) {
  std::vector<UnitJobResult> results(units.size());
  std::vector<std::thread> workers;
  const platform::ScopedLanguage* language = platform::ScopedLanguage::Current();
  for (std::size_t i = 0; i < units.size(); ++i) {
    workers.emplace_back([&, i] {
      std::optional<platform::ScopedLanguage> sameLanguage;
      if (language) sameLanguage.emplace(language->Chosen(), language->LocaleFolder());
      UnitJobResult& result = results[i];
      result.unit = units[i];
      ProgramState unitState = state;
      unitState.m_selectedUnit = units[i];
      // write and verify only read the image, so the units share the one loaded; a verify
      // twice keeps a copy of its own. A read fills a buffer of the unit's own, and an erase
      // of an I2C part fills its image with 0xFF as it goes.
      const bool sharesImage = (request.kind == JobKind::kWrite && !request.smart) ||
                               (request.kind == JobKind::kVerify && !request.readTwice);
      std::vector<uint8_t> unitImage;
      if (!sharesImage) unitImage = image;
      std::vector<uint8_t>& jobImage = sharesImage ? image : unitImage;
      std::unique_ptr<CTarvikControl> control = CreateControl(unitState);
      JobRunner runner(unitState, *control, *io[i].ui, *io[i].events);
      runner.Flows().SetWriteStartDelay(std::chrono::milliseconds(0));
      io[i].events->StepBytes(image.size());
      const auto started = std::chrono::steady_clock::now();
      result.job = runner.Run(request, jobImage);
      result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (request.kind == JobKind::kRead && result.job.Succeeded() && request.file.empty()) {
        result.image = std::move(unitImage);
      } else if (request.kind == JobKind::kRead && result.job.Succeeded() && saveRead()) {
        const std::string file = PerUnitFileName(request.file, units[i]);
        if (SaveImageFile(file, request.fileFormat, request.start, unitImage, &result.saveError)) {
          result.file = file;
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return results;
}

}  // namespace chipwright
