// SPDX-License-Identifier: MIT
// CChipwrightDlg: the programmer's main window (dialog 102, menu 129). It holds the program
// state and the device control object, shows the selected part and the adapter settings in
// its information panel, and runs the jobs through the job engine shared with the
// command line: the flows run on the GUI thread and wait for the worker in the window's event
// loop, so the window repaints and shows progress while it stays locked.
#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include <initializer_list>
#include <memory>
#include <string>

#include "platform/Language.h"
#include "flows/Jobs.h"
#include "flows/Operations.h"
#include "model/PanelText.h"
#include "model/ProgramState.h"
#include "model/UserInterface.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLayout;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;

namespace chipwright {

class CDlgDumpEdit;
class CTarvikControl;
class CWindowFiles;
class SectorEraseDialogSource;

// How the window was started.
struct WindowOptions {
  // The program's own path; its folder holds the device database (and the user's files).
  std::string programPath;
  // A simulated KOR-TARVIK2 (unit 0) holding the selected part's chip.
  bool simulate = false;
  std::string simulatedImage;  // with simulate: the file that keeps the chip's contents
  std::string simulatedTiming = "realistic";
  // --lang: ja or en; empty: the settings file's choice, else the locale's.
  std::string language;
};

// Caption suffix while the adapter library talks to the simulator.
inline constexpr const char* kSimulatedCaption = N_("  [シミュレーション: KOR-TARVIK2]");
inline constexpr const char* kNoSerialText = "S/N : [Device Not Found]";

class CChipwrightDlg : public QDialog, public UserInterface {
  Q_OBJECT

 public:
  explicit CChipwrightDlg(WindowOptions options, QWidget* parent = nullptr);
  ~CChipwrightDlg() override;

  // The start of the window: program state, editor, unit list, control object, the restored
  // part on show, the controls enabled. False when the program folder cannot be had: the
  // window must then end at once, and nothing is saved.
  bool OnInitDialog();

  // ---- UserInterface ----
  void ShowMessage(const std::string& text, const std::string& caption,
                   MessageIcon icon) override;
  bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override;
  void SetStatusText(const std::string& text) override;
  void SetProgressRange(int minimum, int maximum) override;
  void SetProgressPosition(int position) override;
  // Turns the event loop until the condition is false; progress comes from a timer.
  void WaitWhile(const std::function<bool()>& condition, const std::function<void()>& progress,
                 std::chrono::milliseconds interval) override;
  void SetBusy(bool busy) override;
  void SetWindowCaption(const std::string& caption) override;
  void MoveWindow(int x, int y) override;
  bool GetWindowPosition(int* x, int* y) const override;

  // ---- Panel and enabling ----
  // Enables the dump editor and the four buttons; read and verify only while allowed.
  void SetButtons(bool editor, bool read, bool write, bool verify, bool erase);
  // Enables or grays the four menus of the menu bar.
  void SetMenuBarEnabled(bool enabled);
  void ShowSpiPart();
  void ShowI2cPart();
  void ClearPartPanel();
  void ShowAdapterSummary(InterfaceKind captionInterface, Instrument instrument,
                          const AdapterSummary& summary);
  // The device control object for m_instrument, wired to the program state.
  void CreateControlObject();
  // The unit id of the list into the control, and that unit's serial number shown.
  void OnUnitChanged();

  // ---- Menu commands ----
  // Choose a part of the interface (32788 SPI, 32789 I2C): from the database, or a custom
  // part through its dialog.
  void OnChoosePart(InterfaceKind interface);
  // The adapter settings (32790); the control object is made anew on every confirmation.
  void OnAdapterSettings();
  // The version box (32791).
  void OnVersion();

  // ---- The four buttons ----
  void OnRead();
  void OnWrite();
  void OnVerify();
  void OnErase();
  // ---- Jobs beyond them ----
  // A write of only what differs from the chip (SPI Flash).
  void OnSmartWrite();
  // Whether the chip is blank (all FFh), without changing the image.
  void OnBlankCheck();
  // Breaks off the running job as Ctrl-C does on the command line.
  void OnStop();
  // Reads the chip's JEDEC identification and selects its part, or lets the user choose
  // among the parts that share it.
  void OnIdentify();
  void SelectPartFromSfdp(const uint8_t id[3]);
  bool IdentifyInClip(Identification* found, bool readSfdp);

  ProgramState& State() { return m_state; }
  CTarvikControl* Control() const { return m_control.get(); }
  CDlgDumpEdit* DumpEditor() const { return m_dumpEditor; }
  bool OperationRunning() const { return m_operationRunning; }
  bool Simulated() const { return m_simulated; }
  // OnInitDialog ended the start for options the simulator refused.
  bool StartRefused() const { return m_startRefused; }
  CWindowFiles* Files() const { return m_files.get(); }

 protected:
  // Enter and Escape never close the main window.
  void accept() override {}
  void reject() override {}
  // Refused while an operation runs; otherwise the shutdown.
  void closeEvent(QCloseEvent* event) override;

 private:
  // The window is built once, in the constructor: the menu with its commands, then one
  // builder for each region of the window, put together by BuildControls.
  void BuildMenu();
  void BuildControls();
  QGroupBox* BuildPartPanel();
  QGroupBox* BuildAdapterPanel();
  QLayout* BuildUnitRow();
  QLayout* BuildJobButtons();
  QLayout* BuildProgressLines();
  // A value label named by its id. The set lines align their columns with blanks in the
  // dialog font, so they keep it.
  QLabel* AddValue(const char* id);
  // A fixed caption (translated), named by its id when the window shows and hides it.
  QLabel* AddCaption(const char* caption, const char* id = nullptr);
  // The caption and value rows of a panel's grid.
  class PanelRows;
  // A line of a panel: its caption (none for a further line of the value above), and the
  // value label made into *value under the id.
  struct ValueLine {
    const char* caption;
    const char* id;
    QLabel** value;
  };
  void AddValueLines(PanelRows& rows, std::initializer_list<ValueLine> lines);
  // The first line of a parameter set: its caption and the header of its columns (as they
  // are, untranslated), each named by its id since they are hidden with the set.
  struct SetHeader {
    const char* caption;
    const char* captionId;
    QLabel** captionLabel;
    const char* header;
    const char* headerId;
    QLabel** headerLabel;
  };
  void AddSetHeader(PanelRows& rows, const SetHeader& set);
  // A job button; none of them is the default button of Enter.
  QPushButton* AddJobButton(const char* caption, const char* id, void (CChipwrightDlg::*job)());
  // "読み込み" and "保存" of the File menu, which need a part.
  void SetFileCommandsEnabled(bool enabled);
  // Runs a job of the selected part over the image through the job engine, with the boxes
  // of its outcome.
  void RunJob(JobKind kind, bool smart = false);
  // False when the job must not run because the supply voltage lies outside the part's
  // range; *forced when the user confirmed going on anyway. With the supply off it warns,
  // once for each part, that the board must power the part within its range.
  bool ConfirmSupplyVoltage(bool* forced);
  // What a job that ended shows beyond the flows' own boxes.
  void ReportJob(const JobRequest& request, const JobResult& result, const std::vector<uint8_t>& image);
  // The panel and controls for the part just chosen into the state.
  void ShowChosenPart(InterfaceKind interface);
  // The simulated adapter of the chosen model, holding the selected part's chip; false,
  // after its box, when the simulator cannot hold the selected part with the options.
  bool AttachSimulator();
  void Shutdown();
  void ShowProgressFigures(int position);

  WindowOptions m_options;
  ProgramState m_state;
  std::unique_ptr<CTarvikControl> m_control;
  std::unique_ptr<SectorEraseDialogSource> m_sectorRanges;
  CDlgDumpEdit* m_dumpEditor = nullptr;
  std::unique_ptr<CWindowFiles> m_files;
  bool m_operationRunning = false;
  bool m_readAllowed = true;
  bool m_verifyAllowed = true;
  bool m_simulated = false;
  Instrument m_instrumentOfSettings = kInstrumentTarvik;
  AdapterSettings m_adapterSettingsOfSettings;
  bool m_startRefused = false;
  bool m_shutDown = false;

  // Menu 129 and its commands, made and connected once by BuildMenu (their object names
  // are in WindowIds.h).
  struct MainMenu {
    QMenuBar* bar = nullptr;
    QMenu* file = nullptr;
    QMenu* device = nullptr;
    QMenu* options = nullptr;
    QMenu* help = nullptr;
    QAction* load = nullptr;
    QAction* save = nullptr;
    QAction* exit = nullptr;
    QAction* spiPart = nullptr;
    QAction* i2cPart = nullptr;
    QAction* adapterSettings = nullptr;
    QAction* version = nullptr;
    QAction* identify = nullptr;
  };
  MainMenu m_menu;

  // Controls, with the ids their object names give (WindowIds.h).
  QGroupBox* m_deviceGroup = nullptr;    // 1007
  QGroupBox* m_adapterGroup = nullptr;   // 1073
  QLabel* m_manufacturer = nullptr;      // 1031
  QLabel* m_partName = nullptr;          // 1020
  QLabel* m_capacity = nullptr;          // 1021
  QLabel* m_pageSize = nullptr;          // 1045
  QLabel* m_interfaceName = nullptr;     // 1022
  QLabel* m_addressLabel = nullptr;      // 1043
  QLabel* m_address = nullptr;           // 1044
  QLabel* m_opcodeLabel = nullptr;       // 1042
  QLabel* m_opcodeHeader = nullptr;      // 1040
  QLabel* m_opcodes = nullptr;           // 1041
  QLabel* m_eraseLabel = nullptr;        // 1049
  QLabel* m_eraseHeader = nullptr;       // 1050
  QLabel* m_eraseText = nullptr;         // 1051
  QLabel* m_dualQuadLabel = nullptr;     // 1048
  QLabel* m_dualQuadHeader = nullptr;    // 1046
  QLabel* m_dualQuadText = nullptr;      // 1047
  QLabel* m_quadEnable = nullptr;        // 1097
  QLabel* m_quadDisable = nullptr;       // 1098
  QLabel* m_frequency = nullptr;         // 1023
  QLabel* m_interval = nullptr;          // 1024
  QLabel* m_voltage = nullptr;           // 1025
  QLabel* m_power = nullptr;             // 1026
  QLabel* m_mode = nullptr;              // 1085
  QLabel* m_autoEraseLabel = nullptr;    // 1107
  QLabel* m_autoEraseValue = nullptr;    // 1034
  QLabel* m_eraseCommandLabel = nullptr; // 1108
  QComboBox* m_eraseCommands = nullptr;  // 1119
  QComboBox* m_unitList = nullptr;       // 1081
  QLabel* m_serial = nullptr;            // 1106
  QPushButton* m_readButton = nullptr;   // 1027
  QPushButton* m_writeButton = nullptr;  // 1003
  QPushButton* m_verifyButton = nullptr; // 1028
  QPushButton* m_eraseButton = nullptr;  // 1032
  QPushButton* m_smartWriteButton = nullptr;
  QPushButton* m_blankCheckButton = nullptr;
  QPushButton* m_stopButton = nullptr;
  QCheckBox* m_verifyAfterWrite = nullptr;
  QLabel* m_checksums = nullptr;         // the image's and chip's checksums after a job
  // The control of the job in progress, where the stop goes; a stop asked for.
  CTarvikControl* m_runningControl = nullptr;
  bool m_stopRequested = false;
  // The part the board-supply warning was last shown for.
  std::string m_boardSupplyWarned;
  int m_busyDepth = 0;  // nested SetBusy(true) calls
  std::string m_caption;  // the caption without the simulation's suffix
  QProgressBar* m_progressBar = nullptr; // 1029
  QLabel* m_status = nullptr;            // 1030
  QLabel* m_figures = nullptr;           // rate and time left beside the status
  QCheckBox* m_dummyRun = nullptr;       // 1033, hidden

  // The progress range and when it was set, for the rate and the time left.
  int m_progressMinimum = 0;
  int m_progressMaximum = 0;
  QElapsedTimer m_progressClock;
  bool m_figuresShown = false;
};

}  // namespace chipwright
