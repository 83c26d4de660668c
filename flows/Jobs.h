// SPDX-License-Identifier: MIT
// The jobs that both front ends run: a typed request (what to do, over which range, with
// which options), and what makes up a job beyond the four button flows: the check that a
// chip answers, the block-protection check and its clearing, the smart write, reading twice,
// the blank check, the identification, and the same job on several units at once. The
// front ends choose the part and the adapter settings into the ProgramState, load and save
// the image files, and turn the results into their own texts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flows/Operations.h"
#include "flows/SmartWrite.h"
#include "model/ImageChecks.h"
#include "model/ImageFiles.h"
#include "model/JedecIds.h"
#include "model/ProgramState.h"
#include "model/Sfdp.h"
#include "model/SupplyVoltage.h"

namespace chipwright {

class CTarvikControl;

// The control object of the state's adapter model, connected to the state.
std::unique_ptr<CTarvikControl> CreateControl(ProgramState& state);

// ---- The request ----

enum class JobKind { kRead, kWrite, kVerify, kErase, kBlankCheck };

// How an SPI erase runs: the command of the erase-command list and, for sector erases, the
// ranges split into its units.
struct EraseChoice {
  int command = 0;
  std::vector<SectorRange> ranges;
  bool sectors = false;
};

struct JobRequest {
  JobKind kind = JobKind::kRead;
  // The range of the part the job covers; the image holds just that range.
  uint32_t start = 0;
  uint32_t length = 0;
  // The image's file, where the job itself saves it (the reads of a gang job).
  std::string file;
  ImageFileFormat fileFormat;
  // A write of an SPI part erases first (with erase); an erase job always uses erase.
  bool autoErase = false;
  EraseChoice erase;
  // A write of SPI Flash that erases and programs only what differs, then verifies it.
  bool smart = false;
  // A write is followed by a verify of what it wrote.
  bool verifyAfterWrite = false;
  // A read or verify reads the chip twice and fails when the two reads differ.
  bool readTwice = false;
  // Before an SPI write or erase, block protection bits are cleared without asking.
  bool unprotect = false;
  // The job runs although the supply voltage lies outside the part's range (with a warning).
  bool forceVoltage = false;
  // An SPI Flash write or erase runs although the chip's SFDP table gives another size.
  bool forcePart = false;
};

// What a front end asks of an erase, and the names it gives its options in its texts
// (the command line's "--unit-type", a script's "unit").
struct EraseWish {
  // "SER", "BER1" or "BER2" (letter case ignored); empty: the smallest unit the part offers
  // when ranges or a job range are given, the whole chip otherwise.
  std::string unitType;
  // The ranges to erase, ends inclusive; none: the job range, else the whole part.
  std::vector<SectorRange> ranges;
  // A write of only part of the chip: the range it writes, which its erase covers alone.
  std::optional<SectorRange> jobRange;
  std::string unitTypeOption = "--unit-type";
  std::string rangeOption = "--range";
};

// The erase the wish asks for on the state's part. False with *error where the part cannot
// erase so; a range that reaches beyond the part's end is kept with a note in *notes (only
// the units below the end are erased). An I2C part, or an SPI part erased by writing 0xFF,
// is erased by filling (the choice stays empty).
bool ChooseErase(const ProgramState& state, const EraseWish& wish, EraseChoice* choice,
                 std::vector<std::string>* notes, std::string* error);

// The erase of a whole SPI part (mask as EraseCommandMask gives it): CER where the part has
// it, else its largest erase unit; 0 when it offers none.
int WholeChipEraseCommand(const SpiEraseSet& eraseSet, int mask);
// The sector command of the smallest unit the part offers; 0 when it offers none.
int SmallestEraseUnitCommand(const SpiEraseSet& eraseSet, int mask);

// What a job that is broken off may have changed: the ranges its erase covers (the sector
// ranges, else the job's range), and the range it writes.
std::vector<SectorRange> ErasedRanges(const JobRequest& request);
SectorRange WrittenRange(const JobRequest& request);
// Whether the job erases: an erase, or a write with automatic erase.
bool Erases(const JobRequest& request);

// True when the job checks the block protection before it starts: an SPI write or erase of
// a part with status register read and write opcodes.
bool ChecksProtection(JobKind kind, const ProgramState& state);

// True when the job first compares the part's size with the chip's SFDP table: a write or
// erase of an SPI Flash part, unless forced.
bool ChecksPartSize(const JobRequest& request, const ProgramState& state);

// ---- Supply voltage ----

// The supply range of the selected part: from the part tables for a database part, from
// the "Voltage" key of its settings entry for a custom part; nothing when it is not known.
std::optional<SupplyRange> SelectedPartSupplyRange(const ProgramState& state);

enum class SupplyVerdict {
  kUnknown,        // the part's range is not known: nothing to check
  kFits,           // the adapter supplies a voltage inside the range
  kOutside,        // the adapter would supply a voltage outside the range
  kBoardSupplies,  // the adapter's supply stays off; the board must supply the range
};

struct SupplyCheck {
  SupplyVerdict verdict = SupplyVerdict::kUnknown;
  SupplyRange range;
  double volts = 0;  // the voltage the adapter is set to supply
  // kOutside: why the job is refused, and the warning of a job that goes on anyway.
  // kBoardSupplies: the warning alone. Empty otherwise.
  std::string refusal;
  std::string warning;
};

// Whether the selected part may be powered as the adapter settings say. A job that would
// switch the supply on outside the range is refused before anything is sent.
SupplyCheck CheckSupplyVoltage(const ProgramState& state);

// ---- What a job reports as it runs ----

class JobEvents {
 public:
  virtual ~JobEvents() = default;
  // The control a job's operations run on, and nullptr once they have ended: a front end
  // sends its stop (a button, Ctrl-C) there.
  virtual void ControlRunning(CTarvikControl* /*control*/) {}
  // The bytes the progress of the next step stands for.
  virtual void StepBytes(uint64_t /*bytes*/) {}
  // Block protection is set and the request did not ask to clear it: true clears it.
  virtual bool ClearProtection(uint8_t /*status1*/) { return false; }
  virtual void ProtectionCleared(uint8_t /*before*/) {}
  // The same for a part whose blocks its block protection register locks (locks: the
  // register as read): true unlocks them.
  virtual bool UnlockBlocks(const std::vector<uint8_t>& /*locks*/) { return false; }
  virtual void BlocksUnlocked() {}
  // Before anything is sent: the supply is off while the part's range is known, or it lies
  // outside the range and the job was forced.
  virtual void SupplyWarning(const std::string& /*text*/) {}
  // The job has ended, on the thread that ran it.
  virtual void Ended(const struct JobResult& /*result*/) {}
};

// ---- Status register 1 ----

// BP0-BP2 (bits 2-4) and, where the part has them, BP3/TB (bit 5) and SRP0 (bit 7). Bit 6
// is QE or BP4/SEC depending on the part and is written back as read.
inline constexpr uint8_t kBlockProtectBits = 0x1C;
inline constexpr uint8_t kProtectionBits = 0xBC;
inline constexpr uint8_t kStatusProtectBit = 0x80;
inline constexpr uint8_t kStatusBusyBit = 0x01;

// "BP0 BP1 SRP0": the protection bits that are set.
std::string ProtectionBitNames(uint8_t status1);
// "55 55 FF …": the block protection register's bytes as read.
std::string BlockLocksHex(const std::vector<uint8_t>& locks);

// The result code of a job on a chip that does not answer.
inline constexpr ResultCode kNoChipAnswersCode = RC_SPI_COMM_TIMEOUT;

// Whether a chip answers: a status register that reads all FF is no chip (a floating data
// line), and one that stays busy is a chip that does not take commands (a read of either
// gives all 0xFF).
enum class ChipAnswer { kAnswers, kNoChip, kStaysBusy, kUnreadable };
struct ChipAnswerCheck {
  ChipAnswer answer = ChipAnswer::kAnswers;
  uint8_t status1 = 0;
  ResultCode result = RC_SUCCESS;  // of the status read
};
// True when the part's status register can tell (an SPI part with a status read opcode).
bool CanCheckChipAnswers(const ProgramState& state);
// Reads the status register through flows (their user interface shows its step); with
// waitWhileBusy reads it again while the chip is busy, for up to a second.
ChipAnswerCheck CheckChipAnswers(OperationFlows& flows, bool waitWhileBusy);

// ---- Running a job on one unit ----

enum class JobFailure {
  kNone,
  kSupplyVoltage,     // the supply voltage lies outside the part's range (supply.refusal)
  kNoChip,            // nothing answers, or the chip stays busy (answer.status1)
  kPartSizeDisagrees, // the chip's SFDP table gives another size than the part (chipBytes)
  kStatusUnreadable,  // the status register could not be read
  kProtected,         // block protection is on and was not to be cleared (status1)
  kUnprotectFailed,   // the clearing failed
  kStillProtected,    // the bits did not clear (statusAfter)
  kBlocksLocked,      // the block protection register locks blocks, not to be unlocked (blockLocks)
  kBlocksStillLocked, // the unlock did not clear it (blockLocksAfter)
  kSmartImpossible,   // the chip must be erased first and the part offers no erase unit
  kReadsDiffer,       // the two reads differ (readsDiffer)
  kOperation,         // the operation failed or found a difference (outcome)
};

struct JobResult {
  JobFailure failure = JobFailure::kNone;
  OperationOutcome outcome;
  ChipAnswerCheck answer;
  SupplyCheck supply;
  // The size the chip's SFDP table gives, when it disagrees with the part's.
  uint64_t chipBytes = 0;
  uint64_t partBytes = 0;
  std::string partName;
  uint8_t status1 = 0;      // the status register before a protection check
  uint8_t statusAfter = 0;  // and after its clearing
  bool protectionCleared = false;
  // The block protection register of a part whose blocks are locked at power-up, before the
  // check and after the unlock.
  std::vector<uint8_t> blockLocks;
  std::vector<uint8_t> blockLocksAfter;
  DifferenceSummary readsDiffer;
  // A smart write that ran: what it erased and programmed.
  bool smartWritten = false;
  SmartWritePlan smartPlan;
  // A blank check: whether the range is blank.
  BlankCheck blank;
  // Whether the adapter program of the operation itself ended (a later stop leaves the
  // chip as the operation left it).
  bool operationEnded = false;

  bool Succeeded() const { return failure == JobFailure::kNone; }
  // The result code that ended the job: the operation's or the status read's, the
  // no-answer code, RC_UNDEFINED for reads that differ; RC_SUCCESS for a refusal of the
  // job's own, where no adapter failed.
  ResultCode Code() const;
};

// How a front end names what lets a refused job go on, for the texts of the refusals.
struct JobFailureWords {
  std::string unprotect = "--unprotect";
  std::string smart = "--smart";
  // Added to a supply-voltage or a part-size refusal; empty where the front end offers none.
  std::string forceVoltageHint;
  std::string forcePartHint;
};

// "status register 1 = 0x1C: BP0 BP1 BP2"
std::string ProtectionStatusText(uint8_t status1);

// The sentence of a job's own failure; empty for kNone and for kOperation, whose result
// code (the operation's box) says what failed.
std::string JobFailureText(const JobResult& result, const JobFailureWords& words);

// The SPI mode of the whole-chip read a smart write starts with: a dual-output read where
// the settings ask for single-wire and the part has one, otherwise the mode as set.
SpiMode ComparisonReadMode(const ProgramState& state);

class JobRunner {
 public:
  // The control must be connected to the state.
  JobRunner(ProgramState& state, CTarvikControl& control, UserInterface& ui, JobEvents& events);

  // The flows the job runs through, for the owner's settings (write-start delay, image
  // refresh, whether a failed read keeps the image).
  OperationFlows& Flows() { return m_flows; }
  // Whether the status reads and writes of the protection check show their steps as the
  // job's do (by default), or pass unseen before the job's own operation.
  void SetChecksShown(bool shown) { m_checksShown = shown; }

  // Runs the job over image (the request's range). A read fills it; a verify twice leaves
  // the image as given.
  JobResult Run(const JobRequest& request, std::vector<uint8_t>& image);

 private:
  JobResult RunSteps(const JobRequest& request, std::vector<uint8_t>& image);
  bool CheckAnswers(JobResult* result);
  bool CheckProtection(const JobRequest& request, JobResult* result);
  bool CheckBlockLocks(const JobRequest& request, OperationFlows& flows, JobResult* result);
  bool CheckPartSize(JobResult* result);
  OperationOutcome RunSmartWrite(std::vector<uint8_t>& image, JobResult* result);
  void ReadAgain(const JobRequest& request, std::vector<uint8_t>& image,
                 const std::vector<uint8_t>& expected, JobResult* result);

  ProgramState& m_state;
  CTarvikControl& m_control;
  UserInterface& m_ui;
  JobEvents& m_events;
  OperationFlows m_flows;
  bool m_checksShown = true;
};

// The bus modes by the words the command line and the Python module take for them:
// "single", "dual", "quad"; "standard", "hs", "ultra" (as given, no other spelling).
std::optional<SpiMode> SpiModeOfName(std::string_view name);
std::optional<I2cMode> I2cModeOfName(std::string_view name);

// ---- Parts ----

// Text compared without regard to the case of ASCII letters.
std::string Lowercase(std::string_view text);

// A part of the device database: its interface, manufacturer and place.
struct PartPlace {
  InterfaceKind interface;
  int manufacturer;
  int part;
};

// The database parts of that name (letter case ignored), narrowed by manufacturer when one
// is given.
std::vector<PartPlace> FindParts(const DeviceDatabase& db, const std::string& name,
                                 const std::string& manufacturer);

// ---- Identification ----

struct Identification {
  uint8_t id[3] = {0, 0, 0};
  std::vector<JedecPart> inDatabase;  // the parts of the device database with the id
  std::vector<JedecPart> elsewhere;   // parts of the tables with the id the database lacks
  // With readSfdp: the chip's discoverable parameter tables as read (model/Sfdp.h).
  std::vector<uint8_t> sfdp;
};

enum class IdentifyResult { kIdentified, kUnreadable, kNoChip };

// Selects a part of the shape every SPI Flash takes, for reading the identification before
// the part is known: it lends the bus settings alone.
void SelectIdentificationPart(ProgramState& state);

// Reads the JEDEC identification (9Fh) of the chip in the clip through the state's SPI part
// and adapter settings (SelectIdentificationPart), and names the parts that have it; with
// readSfdp, reads the chip's SFDP tables too (a failed read of them is kUnreadable).
IdentifyResult IdentifyChip(ProgramState& state, UserInterface& ui, Identification* found,
                            bool readSfdp = false);

// ---- A part from the chip's own tables ----

// Makes the part the chip's SFDP tables (as read, model/Sfdp.h) describe the state's
// current custom SPI part under the name. With keep it is first kept in the settings file
// at m_settingsPath as a custom SPI part of that name (one of the same name is replaced),
// so that later jobs take it without reading the tables again. False with *error when the
// tables describe no part the program can drive, or it could not be kept.
bool SelectSfdpPart(ProgramState& state, const std::vector<uint8_t>& table, const std::string& name,
                    bool keep, std::string* error);

// Every point where the state's selected SPI part disagrees with the chip's SFDP tables
// (CompareSfdpWithPart), one sentence each.
std::vector<std::string> CompareSfdpWithSelectedPart(const SfdpInfo& info, const ProgramState& state);

// ---- Gang jobs ----

// FILE with "-uN" before its extension: "dump.bin" → "dump-u2.bin", "dump" → "dump-u2",
// "dir.d/dump" → "dir.d/dump-u2".
std::string PerUnitFileName(const std::string& path, int unit);

// How one unit's job ended.
struct UnitJobResult {
  int unit = 0;
  JobResult job;
  double seconds = 0;
  std::string file;       // a read: the unit's file, once saved
  std::string saveError;  // a read whose file could not be saved
  std::vector<uint8_t> image;  // a read of a request that names no file: the bytes read
};

// What each unit of a gang talks to: its own user interface and events.
struct GangUnitIo {
  UserInterface* ui = nullptr;
  JobEvents* events = nullptr;
};

// The job on every unit at once, one worker each with its own state, control object and
// flows, speaking the language of the calling thread's ScopedLanguage. A read saves the
// unit's bytes to PerUnitFileName(file, unit) when saveRead says so (it is asked on the
// unit's worker once the read has succeeded); a read of a request without a file keeps
// them in the unit's result instead. A write or a verify (not twice) runs every unit on
// image itself, which they only read; every other job leaves image as it was and works on a
// copy per unit.
std::vector<UnitJobResult> RunGangJob(const JobRequest& request, const ProgramState& state,
                                      std::vector<uint8_t>& image, const std::vector<int>& units,
                                      const std::vector<GangUnitIo>& io,
                                      const std::function<bool()>& saveRead);

}  // namespace chipwright
