// SPDX-License-Identifier: MIT
// The read, write, verify and erase flows that the window and the command line share: which
// control operation each one runs, the SPI erase with its sector ranges split into erase
// units, automatic erase before an SPI write, the status texts and the outcome boxes. One
// control operation runs on a worker thread while the calling thread reports m_progress
// through the user interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Language.h"
#include "model/ImageChecks.h"
#include "model/ProgramState.h"
#include "model/Records.h"
#include "model/ResultCode.h"
#include "model/UserInterface.h"

namespace chipwright {

class CTarvikControl;

// ---- Erase commands ----

// The erase commands of an SPI part, as bits of a mask; also the order in which they are
// offered (CER first).
enum EraseCommand : int { kEraseCer = 1, kEraseSer = 2, kEraseBer1 = 4, kEraseBer2 = 8 };

// Which erase commands the part offers: without an erase set only CER, when the instruction
// set names a chip-erase opcode; with one, SER, BER1 and BER2 when both opcode and size are
// positive, and CER when its opcode is positive.
int EraseCommandMask(const MemoryDevice& part, const SpiInstructionSet& instructions,
                     const SpiEraseSet& eraseSet);
// The commands of a mask in the order they are offered.
std::vector<int> EraseCommandList(int mask);
// "CER", "SER", "BER1", "BER2"; empty for anything else.
const char* EraseCommandName(int command);
// The command of a name (letter case ignored), or 0.
int EraseCommandFromName(std::string_view name);
// True when the part is erased by writing 0xFF everywhere: it offers no erase command, or it
// is an EEPROM-type part.
bool ErasesByFill(const MemoryDevice& part, int mask);
// Size in bytes of the unit a sector command erases; 0 for CER and unknown commands.
uint32_t EraseUnitBytes(const SpiEraseSet& eraseSet, int command);
// Stores the opcode and unit size of a sector command (SER, BER1, BER2) as the selected
// ones; false, leaving the set unchanged, for any other command.
bool SelectEraseUnit(int command, SpiEraseSet* eraseSet);

// ---- Sector ranges ----

// One address range to erase, both ends inclusive.
struct SectorRange {
  uint32_t start = 0;
  uint32_t end = 0;
  bool operator==(const SectorRange&) const = default;
};

// Splits the ranges, in their order, into the start addresses of the erase units: a range
// gives (end − start + 1) / unitBytes units (the remainder is dropped) from start on, and
// only the units that start below memorySize are kept. A range whose end lies before its
// start, or a unit size of 0, gives nothing.
std::vector<uint32_t> BuildSectorEraseList(const std::vector<SectorRange>& ranges,
                                           uint32_t unitBytes, uint32_t memorySize);

// What the sector-erase dialog hands over to the erase flow.
class SectorRangeSource {
 public:
  enum class Choice { kOk, kCancel, kFailed };
  virtual ~SectorRangeSource() = default;
  // Asked once per sector erase; fills *ranges on OK.
  virtual Choice ChooseRanges(std::vector<SectorRange>* ranges) = 0;
};

// A fixed list of ranges, chosen without asking.
class FixedSectorRanges : public SectorRangeSource {
 public:
  explicit FixedSectorRanges(std::vector<SectorRange> ranges) : m_ranges(std::move(ranges)) {}
  Choice ChooseRanges(std::vector<SectorRange>* ranges) override {
    *ranges = m_ranges;
    return Choice::kOk;
  }

 private:
  std::vector<SectorRange> m_ranges;
};

// ---- Texts ----

inline constexpr const char* kStatusReading = N_("読み出し中…");
inline constexpr const char* kStatusRefreshing = N_("バッファ更新中…");
inline constexpr const char* kStatusReadDone = N_("読み出し終了");
inline constexpr const char* kStatusReadFailed = N_("読み出しエラー");
inline constexpr const char* kStatusWriting = N_("書き込み中…");
inline constexpr const char* kStatusWriteDone = N_("書き込み終了");
inline constexpr const char* kStatusWriteFailed = N_("書き込みエラー");
inline constexpr const char* kStatusVerifying = N_("ベリファイ中…");
inline constexpr const char* kStatusVerifyOk = N_("ベリファイ OK");
inline constexpr const char* kStatusVerifyFailed = N_("ベリファイエラー");
inline constexpr const char* kStatusErasing = N_("消去中…");
inline constexpr const char* kStatusEraseDone = N_("消去終了");
inline constexpr const char* kStatusEraseFailed = N_("消去エラー");
inline constexpr const char* kVerifyOkMessage = N_("ベリファイ OK!");

// "ベリファイ エラー : Address = %05X, Read data = %02X".
std::string FormatVerifyError(int32_t address, uint8_t data);

// ---- Running one control operation ----

// How often the calling thread reports m_progress while an operation runs.
inline constexpr std::chrono::milliseconds kProgressPollInterval{50};

// Runs ControlOperation `operation` of the control on a worker thread. Until the worker ends
// the calling thread waits in ui.WaitWhile, reporting m_progress through
// ui.SetProgressPosition about once per poll interval (the command line sleeps in between, a
// window runs its event loop), and once more at the end. When the worker
// cannot be started the operation does not run and m_result is RC_UNDEFINED, so that a stale
// result can never be taken for the outcome. Returns m_result.
ResultCode RunOperation(CTarvikControl& control, int operation, UserInterface& ui,
                        std::chrono::milliseconds pollInterval = kProgressPollInterval);

// Points the control's record members at the state's current part, its sets and the adapter
// settings, and sets the unit; the control keeps these addresses, so the state must outlive
// every operation.
void ConnectControl(CTarvikControl& control, ProgramState& state);

// True when the read and verify flows may run: not for an I2C part (or no part) in Ultra
// Fast-mode, whose bus only writes.
bool ReadVerifyAllowed(const ProgramState& state);

// ---- The four flows ----

struct OperationOutcome {
  ResultCode result = RC_SUCCESS;
  // The write or erase was cancelled before it began (RC_CANCELLED); nothing was shown.
  bool cancelled = false;
  // Another operation was running; nothing was done.
  bool ignored = false;
  // Verify only: the first difference, when there is one (result is then 0).
  bool mismatch = false;
  int32_t mismatchAddress = -1;
  uint8_t mismatchData = 0;
  // Verify: how many bytes differ and where (when the control counts them; else empty).
  DifferenceSummary differences;

  bool Succeeded() const { return result == RC_SUCCESS && !mismatch && !ignored; }
};

class OperationFlows {
 public:
  // The wait of an SPI write without automatic erase before it starts; it passes in
  // ui.WaitWhile, so a window stays responsive meanwhile.
  static constexpr std::chrono::milliseconds kWriteStartDelay{2000};

  // The control must be connected to the state (ConnectControl).
  OperationFlows(ProgramState& state, CTarvikControl& control, UserInterface& ui);

  // The image buffer the operations read into and write from (the dump editor's buffer,
  // as long as the part's memory size). The flows never own it.
  void SetImage(uint8_t* data, int32_t length);
  // The part's address of the image's first byte, for a read, write or verify of only part
  // of the chip (the image then holds just that range); 0 by default.
  void SetImageStart(uint32_t start) { m_imageStart = start; }
  // For an owner that drops the image when a read fails (the command line): a read may then
  // fill the image as the chip's data arrives, without a second buffer of the chip's size.
  // By default a failed read leaves the image as it was.
  void SetImageDroppedOnFailedRead(bool dropped) { m_readIntoImage = dropped; }
  // The erase command selected for SPI erases (the item data of the erase-command list).
  void SetEraseCommand(int command) { m_eraseCommand = command; }
  int EraseCommandSelected() const { return m_eraseCommand; }
  // Where a sector erase gets its ranges; without one a sector erase is cancelled.
  void SetSectorRangeSource(SectorRangeSource* source) { m_rangeSource = source; }
  void SetWriteStartDelay(std::chrono::milliseconds delay) { m_writeStartDelay = delay; }
  void SetPollInterval(std::chrono::milliseconds interval) { m_pollInterval = interval; }
  // Called after a successful read, before the done status, to redraw the image.
  void SetImageRefresh(std::function<void()> refresh) { m_refresh = std::move(refresh); }

  bool Running() const { return m_running; }

  // The button flows: status texts, the operation, and the outcome shown through the user
  // interface (result-code box, verify boxes), with the user interface busy from the start
  // to the end of the outcome. A call while another runs is ignored.
  OperationOutcome Read();
  OperationOutcome Write();
  OperationOutcome Verify();
  OperationOutcome Erase();
  // Reads the JEDEC identification of the SPI part in the clip into id (manufacturer,
  // memory type, capacity); the selected part only lends its bus settings.
  OperationOutcome ReadJedecId(uint8_t id[3]);
  // Reads the discoverable parameter tables (SFDP) of the SPI part in the clip from address 0
  // as far as their headers reach (model/Sfdp.h), a piece at a time; a chip without them
  // gives its first eight bytes.
  OperationOutcome ReadSfdp(std::vector<uint8_t>* table);
  // Status register 1 of the selected SPI part: read it, and write it (WREN, WRSR).
  OperationOutcome ReadStatusRegister(uint8_t* status1);
  OperationOutcome WriteStatusRegister(uint8_t status1);

  // BeginOperation, progress range, image, then the operation on the worker; m_result.
  ResultCode PrepareAndRun(int isI2c, int operation);
  // The SPI erase of the selected part: fill, chip erase, or sector erase of the ranges the
  // source hands over (RC_CANCELLED, RC_NO_SECTOR, RC_SECTOR_RANGE_INVALID, or RC_UNDEFINED
  // when the source fails).
  ResultCode RunSpiErase();

 private:
  // The frame of the four flows: ignored while another flow runs; with no part selected
  // the result-code box shows RC_UNDEFINED; otherwise the running status, then the body.
  OperationOutcome RunFlow(const char* runningText,
                           const std::function<void(OperationOutcome&)>& body);
  // One short SPI operation on registers, framed as the flows are; done runs on success.
  OperationOutcome RunRegisterOperation(int operation, const char* runningText,
                                        const char* failedText, const char* doneText,
                                        const std::function<void()>& done);
  // Lets `delay` pass in the user interface's wait.
  void WaitFor(std::chrono::milliseconds delay);
  // The outcome of a write or an erase: a cancel clears the status silently, a failure
  // shows the result-code box.
  void ReportWriteOrErase(OperationOutcome& outcome, const char* failedText,
                          const char* doneText);

  ProgramState& m_state;
  CTarvikControl& m_control;
  UserInterface& m_ui;
  uint8_t* m_data = nullptr;
  int32_t m_length = 0;
  uint32_t m_imageStart = 0;
  bool m_readIntoImage = false;
  int m_eraseCommand = 0;
  SectorRangeSource* m_rangeSource = nullptr;
  std::chrono::milliseconds m_writeStartDelay = kWriteStartDelay;
  std::chrono::milliseconds m_pollInterval = kProgressPollInterval;
  std::function<void()> m_refresh;
  bool m_running = false;
  // The erase units of the sector erase in progress; the control points at it meanwhile.
  std::vector<uint32_t> m_sectorStarts;
};

}  // namespace chipwright
