// SPDX-License-Identifier: MIT
// The main window's jobs: the four buttons, smart write and blank check through the job
// engine shared with the command line (block protection asked about before a write or an
// erase, a chip that does not answer, the stop), the checksums after a job, and the
// identification of the chip in the clip.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <cstring>
#include <memory>

#include "platform/Language.h"
#include "control/TarvikControl.h"
#include "dialogs/DlgDumpEdit.h"
#include "dialogs/SectorEraseDlg.h"
#include "dialogs/SelDeviceDlg.h"
#include "gui/ChipwrightDlg.h"
#include "gui/JobTexts.h"
#include "gui/WindowFiles.h"

namespace chipwright {

void CChipwrightDlg::OnSmartWrite() { RunJob(JobKind::kWrite, true); }
void CChipwrightDlg::OnBlankCheck() { RunJob(JobKind::kBlankCheck); }

void CChipwrightDlg::OnStop() {
  if (!m_runningControl) return;
  m_stopRequested = true;
  m_runningControl->Stop();
}

// A part powered outside its range may be destroyed: the job waits until the setting is
// changed, or the user confirms going on at the voltage set.
bool CChipwrightDlg::ConfirmSupplyVoltage(bool* forced) {
  *forced = false;
  while (true) {
    const SupplyCheck check = CheckSupplyVoltage(m_state);
    if (check.verdict == SupplyVerdict::kBoardSupplies) {
      // The same warning as the command line's; a box on every job of a board-powered part
      // would only be clicked away, so it comes again when another part is chosen.
      const std::string& part = (m_state.m_interface == kInterfaceSpi ? m_state.m_currentSpiDevice
                                                                      : m_state.m_currentI2cDevice).name;
      if (m_boardSupplyWarned != part) {
        ShowMessage(check.warning, kProgramCaption, MessageIcon::kWarning);
        m_boardSupplyWarned = part;
      }
      return true;
    }
    if (check.verdict != SupplyVerdict::kOutside) return true;
    if (AskYesNo(SupplyChangeQuestion(check), kProgramCaption, MessageIcon::kWarning)) {
      OnAdapterSettings();
      continue;
    }
    if (AskYesNo(SupplyForceQuestion(check), kProgramCaption, MessageIcon::kWarning)) {
      *forced = true;
      return true;
    }
    SetStatusText(kStatusSupplyRefused);
    return false;
  }
}

void CChipwrightDlg::RunJob(JobKind kind, bool smart) {
  if (m_operationRunning || m_state.m_interface == kInterfaceNone) return;
  bool forceVoltage = false;
  if (!ConfirmSupplyVoltage(&forceVoltage)) return;
  m_operationRunning = true;
  m_stopRequested = false;
  m_checksums->clear();
  const bool spi = m_state.m_interface == kInterfaceSpi;
  JobRequest request;
  request.kind = kind;
  request.length = static_cast<uint32_t>(std::max(m_dumpEditor->BufferSize(), 0));
  request.smart = smart;
  request.forceVoltage = forceVoltage;
  request.autoErase = kind == JobKind::kWrite && spi && !smart && m_state.m_autoErase == 1;
  request.verifyAfterWrite = kind == JobKind::kWrite && !smart && m_state.m_verifyAfterWrite;
  request.erase.command = m_eraseCommands->currentIndex() >= 0 ? m_eraseCommands->currentData().toInt() : 0;

  // The job works on a copy of the image: a read reaches the editor once it has succeeded,
  // and a blank check leaves it alone.
  uint8_t* editor = m_dumpEditor->Buffer();
  std::vector<uint8_t> image(request.length, 0xFF);
  if (kind == JobKind::kWrite || kind == JobKind::kVerify) std::memcpy(image.data(), editor, image.size());

  class WindowEvents : public JobEvents {
   public:
    explicit WindowEvents(CChipwrightDlg& window) : m_window(window) {}
    void ControlRunning(CTarvikControl* control) override { m_window.m_runningControl = control; }
    bool ClearProtection(uint8_t status1) override {
      return m_window.AskYesNo(ProtectionQuestion(status1), kProgramCaption, MessageIcon::kQuestion);
    }
    bool UnlockBlocks(const std::vector<uint8_t>& locks) override {
      return m_window.AskYesNo(BlockLocksQuestion(locks), kProgramCaption, MessageIcon::kQuestion);
    }

   private:
    CChipwrightDlg& m_window;
  } events(*this);
  const auto run = [&] {
    auto runner = std::make_unique<JobRunner>(m_state, *m_control, *this, events);
    // The status register is read before a write or an erase without steps of its own: the
    // window shows the job's.
    runner->SetChecksShown(false);
    runner->Flows().SetSectorRangeSource(m_sectorRanges.get());
    if (kind == JobKind::kRead) {
      runner->Flows().SetImageRefresh([&] {
        std::memcpy(editor, image.data(), image.size());
        m_dumpEditor->RefreshView();
      });
    }
    // A smart write erases what it must itself; the automatic erase of the settings stays off.
    const int autoErase = m_state.m_autoErase;
    if (smart) m_state.m_autoErase = 0;
    SetBusy(true);
    const JobResult result = runner->Run(request, image);
    SetBusy(false);
    m_state.m_autoErase = autoErase;
    runner.reset();
    // A control that was stopped fails every later operation: the next job gets a new one.
    if (m_stopRequested) CreateControlObject();
    return result;
  };
  JobResult result = run();
  // The chip's own table gives another size than the part: nothing was sent that changes
  // the chip, and the user who knows better may go on with the part as chosen.
  if (result.failure == JobFailure::kPartSizeDisagrees && !m_stopRequested) {
    if (!AskYesNo(PartSizeForceQuestion(result), kProgramCaption, MessageIcon::kWarning)) {
      SetStatusText(kStatusPartSizeRefused);
      m_operationRunning = false;
      m_dumpEditor->setFocus();
      return;
    }
    request.forcePart = true;
    result = run();
  }
  ReportJob(request, result, image);
  m_operationRunning = false;
  m_dumpEditor->setFocus();
}

void CChipwrightDlg::ReportJob(const JobRequest& request, const JobResult& result,
                               const std::vector<uint8_t>& image) {
  if (m_stopRequested) {
    m_stopRequested = false;
    SetStatusText(kStatusStopped);
    ShowMessage(StoppedMessage(request), kProgramCaption, MessageIcon::kWarning);
    return;
  }
  const std::string failure = JobFailureMessage(result);
  if (!failure.empty()) {
    const bool protection = result.failure == JobFailure::kProtected || result.failure == JobFailure::kStillProtected ||
                            result.failure == JobFailure::kBlocksLocked ||
                            result.failure == JobFailure::kBlocksStillLocked;
    SetStatusText(protection ? kStatusProtectionKept : result.failure == JobFailure::kNoChip ? kStatusNoChip : "");
    ShowMessage(failure, kProgramCaption,
                protection ? MessageIcon::kWarning : MessageIcon::kError);
    return;
  }
  if (!result.Succeeded()) return;
  if (request.kind == JobKind::kBlankCheck) {
    SetStatusText(result.blank.blank ? kStatusBlank : kStatusNotBlank);
    ShowMessage(BlankCheckMessage(result.blank, request.start, image.size()), kProgramCaption,
                result.blank.blank ? MessageIcon::kInformation : MessageIcon::kWarning);
    return;
  }
  if (result.smartWritten) SetStatusText(SmartWriteDoneText(result.smartPlan));
  // After a read, a verify that found no difference and a write the chip now holds the
  // image; a write without verify only says what was sent.
  const bool chipKnown = request.kind != JobKind::kWrite || request.verifyAfterWrite || request.smart;
  if (request.kind != JobKind::kErase) {
    m_checksums->setText(QString::fromStdString(platform::Tr(chipKnown ? N_("チップ = イメージ  ") : N_("イメージ  ")) +
                                                ChecksumLine(image.data(), image.size())));
  }
}

void CChipwrightDlg::OnIdentify() {
  if (m_operationRunning) return;
  Identification found;
  SetStatusText(kStatusIdentifying);
  if (!IdentifyInClip(&found, false)) return;
  std::vector<std::pair<int, int>> parts;
  for (const JedecPart& part : found.inDatabase) {
    for (const PartPlace& place : FindParts(m_state.m_deviceDatabase, part.part, part.manufacturer)) {
      if (place.interface == kInterfaceSpi) parts.emplace_back(place.manufacturer, place.part);
    }
  }
  if (parts.empty()) {
    SetStatusText("");
    if (AskYesNo(SfdpPartQuestion(found.id), kProgramCaption, MessageIcon::kQuestion)) SelectPartFromSfdp(found.id);
    return;
  }
  int manufacturer = parts.front().first, part = parts.front().second;
  if (parts.size() > 1) {
    CSelDeviceDlg select(m_state.m_deviceDatabase, kInterfaceSpi, kSpiSelectionTitle, manufacturer, part,
                         *this, this);
    select.RestrictTo(parts);
    if (select.exec() != kSelectionChosen) {
      SetStatusText("");
      return;
    }
    manufacturer = select.chosenManufacturer();
    part = select.chosenPart();
  }
  // Another part gives the image a new size: edits not saved are asked about first.
  if (!m_files->MayDiscardImage()) return;
  std::string reason;
  if (!SelectDatabasePart(m_state, kInterfaceSpi, manufacturer, part, &reason)) {
    ShowMessage(reason, kProgramCaption, MessageIcon::kWarning);
    return;
  }
  ShowChosenPart(kInterfaceSpi);
  SetStatusText(IdentifiedText(found.id, m_state.m_currentSpiDevice.name));
}

// The identification borrows an SPI part of the state's bus settings; the selection stays.
// False, after saying why, when no chip could be identified.
bool CChipwrightDlg::IdentifyInClip(Identification* found, bool readSfdp) {
  m_operationRunning = true;
  ProgramState probe = m_state;
  SelectIdentificationPart(probe);
  SetBusy(true);
  const IdentifyResult result = IdentifyChip(probe, *this, found, readSfdp);
  SetBusy(false);
  m_operationRunning = false;
  if (result == IdentifyResult::kIdentified) return true;
  SetStatusText(kStatusNoChip);
  ShowMessage(NotIdentifiedMessage(result, found->id), kProgramCaption, MessageIcon::kError);
  return false;
}

// The part the chip's own SFDP tables describe, kept as a custom SPI part, becomes the
// selected part.
void CChipwrightDlg::SelectPartFromSfdp(const uint8_t id[3]) {
  if (!m_files->MayDiscardImage()) return;
  Identification found;
  if (!IdentifyInClip(&found, true)) return;
  const std::string name = SfdpPartName(id);
  std::string why;
  if (!SelectSfdpPart(m_state, found.sfdp, name, true, &why)) {
    SetStatusText("");
    ShowMessage(SfdpPartFailedMessage(why), kProgramCaption, MessageIcon::kWarning);
    return;
  }
  ShowChosenPart(kInterfaceSpi);
  SetStatusText(SfdpPartKeptText(name));
}

}  // namespace chipwright
