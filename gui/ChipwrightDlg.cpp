// SPDX-License-Identifier: MIT
#include "gui/ChipwrightDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "control/TarvikControl.h"
#include "dialogs/DialogPrompts.h"
#include "dialogs/DlgDumpEdit.h"
#include "dialogs/SectorEraseDlg.h"
#include "flows/Simulation.h"
#include "gui/WindowFiles.h"
#include "gui/WindowIds.h"
#include "gui/WindowStart.h"
#include "gui/JobTexts.h"
#include "model/ProgressText.h"
#include "platform/Language.h"
#include "platform/ProfileFile.h"
#include "platform/UserSettings.h"

namespace chipwright {

namespace id = window_id;

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

QMessageBox::Icon BoxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation: return QMessageBox::Information;
    case MessageIcon::kWarning: return QMessageBox::Warning;
    case MessageIcon::kError: return QMessageBox::Critical;
    case MessageIcon::kQuestion: return QMessageBox::Question;
    case MessageIcon::kNone: break;
  }
  return QMessageBox::NoIcon;
}

constexpr double kFiguresAfterSeconds = 0.5;
constexpr double kFiguresAfterFraction = 0.02;

// The running texts of the flows that move through bytes: they show a rate and a time left.
bool CountsBytes(const QString& status) {
  return status == kStatusReading || status == kStatusWriting || status == kStatusVerifying;
}

}  // namespace

CChipwrightDlg::CChipwrightDlg(WindowOptions options, QWidget* parent)
    : QDialog(parent), m_options(std::move(options)) {
  setObjectName(id::kWindow);
  BuildMenu();
  BuildControls();
  m_files = std::make_unique<CWindowFiles>(*this, m_menu.file, m_menu.exit, m_menu.load);
}

CChipwrightDlg::~CChipwrightDlg() = default;

// ---- Construction of the controls ----

void CChipwrightDlg::BuildMenu() {
  MainMenu& menu = m_menu;
  menu.bar = new QMenuBar(this);
  menu.bar->setObjectName(id::kMenuBar);
  menu.file = menu.bar->addMenu(tr("ファイル(&F)"));
  menu.device = menu.bar->addMenu(tr("デバイス(&D)"));
  menu.options = menu.bar->addMenu(tr("オプション(&O)"));
  menu.help = menu.bar->addMenu(tr("ヘルプ(&H)"));
  auto command = [this](QMenu* popup, const char* caption, const char* name, auto handler) {
    QAction* action = popup->addAction(tr(caption));
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  menu.load = command(menu.file, QT_TR_NOOP("読み込み(&R)..."), id::kLoad, [this] {
    if (m_dumpEditor) m_dumpEditor->LoadFile();
  });
  menu.save = command(menu.file, QT_TR_NOOP("保存(&S)..."), id::kSave, [this] {
    if (m_dumpEditor) m_dumpEditor->SaveFile();
  });
  menu.exit = command(menu.file, QT_TR_NOOP("終了(&X)"), id::kExit, &QWidget::close);
  menu.spiPart = command(menu.device, QT_TR_NOOP("SPIデバイス(&S)..."), id::kSpiPart,
                         [this] { OnChoosePart(kInterfaceSpi); });
  menu.i2cPart = command(menu.device, QT_TR_NOOP("I2Cデバイス(&I)..."), id::kI2cPart,
                         [this] { OnChoosePart(kInterfaceI2c); });
  menu.device->addSeparator();
  menu.identify = command(menu.device, kIdentifyCaption, id::kIdentify, &CChipwrightDlg::OnIdentify);
  menu.adapterSettings = command(menu.options, QT_TR_NOOP("設定(&S)..."), id::kAdapterSettings,
                                 &CChipwrightDlg::OnAdapterSettings);
  menu.version = command(menu.help, QT_TR_NOOP("バージョン情報(&V)..."), id::kVersion,
                         &CChipwrightDlg::OnVersion);
}

// Caption and value rows of a panel's grid, one below the other; the values' column takes
// the width the panel has beyond the captions.
class CChipwrightDlg::PanelRows {
 public:
  explicit PanelRows(QGridLayout* grid) : m_grid(grid) {
    m_grid->setColumnStretch(1, 1);
    m_grid->setVerticalSpacing(2);
  }
  // caption null: a further line of the value above.
  void Add(QWidget* caption, QWidget* value) {
    if (caption) m_grid->addWidget(caption, m_row, 0);
    m_grid->addWidget(value, m_row++, 1);
  }
  // Another caption and value in the place of the last row: one pair of them is shown.
  void Share(QWidget* caption, QWidget* value) {
    m_grid->addWidget(caption, m_row - 1, 0);
    m_grid->addWidget(value, m_row - 1, 1);
  }
  // The rows keep to the top of the panel.
  void End() { m_grid->setRowStretch(m_row, 1); }

 private:
  QGridLayout* m_grid;
  int m_row = 0;
};

QLabel* CChipwrightDlg::AddValue(const char* name) {
  auto* label = new QLabel(this);
  label->setObjectName(name);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QLabel* CChipwrightDlg::AddCaption(const char* caption, const char* name) {
  auto* label = new QLabel(tr(caption), this);
  if (name) label->setObjectName(name);
  return label;
}

void CChipwrightDlg::AddValueLines(PanelRows& rows, std::initializer_list<ValueLine> lines) {
  for (const ValueLine& line : lines) {
    *line.value = AddValue(line.id);
    rows.Add(line.caption ? AddCaption(line.caption) : nullptr, *line.value);
  }
}

void CChipwrightDlg::AddSetHeader(PanelRows& rows, const SetHeader& set) {
  *set.captionLabel = AddCaption(set.caption, set.captionId);
  *set.headerLabel = AddValue(set.headerId);
  (*set.headerLabel)->setText(set.header);
  rows.Add(*set.captionLabel, *set.headerLabel);
}

QPushButton* CChipwrightDlg::AddJobButton(const char* caption, const char* name,
                                          void (CChipwrightDlg::*job)()) {
  auto* button = new QPushButton(tr(caption), this);
  button->setObjectName(name);
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setMinimumHeight(32);
  connect(button, &QPushButton::clicked, this, job);
  return button;
}

void CChipwrightDlg::BuildControls() {
  // The part panel on the left; the adapter panel, the unit and the job buttons on its
  // right; below them the hex dump (which owns the image) and the progress of the jobs.
  m_deviceGroup = BuildPartPanel();
  m_adapterGroup = BuildAdapterPanel();
  auto* right = new QVBoxLayout;
  right->addWidget(m_adapterGroup);
  right->addLayout(BuildUnitRow());
  right->addLayout(BuildJobButtons());
  right->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(m_deviceGroup, 3);
  top->addLayout(right, 2);

  m_dummyRun = new QCheckBox(tr("ダミーで実行する"), this);
  m_dummyRun->setObjectName(id::kDummyRun);
  m_dummyRun->hide();
  m_dumpEditor = new CDlgDumpEdit(this, this);

  auto* main = new QVBoxLayout(this);
  main->setMenuBar(m_menu.bar);
  main->addLayout(top);
  main->addWidget(m_dumpEditor, 1);
  main->addLayout(BuildProgressLines());
  main->addWidget(m_dummyRun);
  resize(960, 780);
}

QGroupBox* CChipwrightDlg::BuildPartPanel() {
  auto* group = new QGroupBox(tr("デバイス情報"), this);
  group->setObjectName(id::kPartGroup);
  PanelRows rows(new QGridLayout(group));
  AddValueLines(rows, {{QT_TR_NOOP("メーカー:"), id::kManufacturer, &m_manufacturer},
                       {QT_TR_NOOP("型番:"), id::kPartName, &m_partName},
                       {QT_TR_NOOP("メモリー容量:"), id::kCapacity, &m_capacity},
                       {QT_TR_NOOP("ページサイズ:"), id::kPageSize, &m_pageSize},
                       {QT_TR_NOOP("インターフェース:"), id::kInterfaceName, &m_interfaceName}});
  // The value column is as wide as the widest set line, whichever part is shown.
  for (QLabel* label : {m_manufacturer, m_partName, m_capacity, m_pageSize, m_interfaceName})
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QString(kEraseHeader)));

  // The I2C device address shares its place with the SPI instruction set; one pair shows.
  AddSetHeader(rows, {QT_TR_NOOP("SPI命令セット:"), id::kOpcodeLabel, &m_opcodeLabel, kOpcodeHeader,
                      id::kOpcodeHeader, &m_opcodeHeader});
  m_addressLabel = AddCaption(QT_TR_NOOP("デバイスアドレス："), id::kAddressLabel);
  m_address = AddValue(id::kAddress);
  rows.Share(m_addressLabel, m_address);
  AddValueLines(rows, {{nullptr, id::kOpcodes, &m_opcodes}});
  AddSetHeader(rows, {QT_TR_NOOP("消去命令セット:"), id::kEraseLabel, &m_eraseLabel, kEraseHeader,
                      id::kEraseHeader, &m_eraseHeader});
  AddValueLines(rows, {{nullptr, id::kEraseText, &m_eraseText}});
  AddSetHeader(rows, {QT_TR_NOOP("DUAL/QUAD:"), id::kDualQuadLabel, &m_dualQuadLabel, kDualQuadHeader,
                      id::kDualQuadHeader, &m_dualQuadHeader});
  AddValueLines(rows, {{nullptr, id::kDualQuadText, &m_dualQuadText},
                       {nullptr, id::kQuadEnable, &m_quadEnable},
                       {nullptr, id::kQuadDisable, &m_quadDisable}});
  rows.End();
  return group;
}

QGroupBox* CChipwrightDlg::BuildAdapterPanel() {
  // The caption names the adapter and the interface; ShowAdapterSummary sets it.
  auto* group = new QGroupBox(this);
  group->setObjectName(id::kAdapterGroup);
  PanelRows rows(new QGridLayout(group));
  AddValueLines(rows, {{QT_TR_NOOP("周波数:"), id::kFrequency, &m_frequency},
                       {QT_TR_NOOP("インターバル:"), id::kInterval, &m_interval},
                       {QT_TR_NOOP("電源電圧:"), id::kVoltage, &m_voltage},
                       {QT_TR_NOOP("電源供給:"), id::kPower, &m_power},
                       {QT_TR_NOOP("モード:"), id::kMode, &m_mode}});
  // The SPI-only lines.
  m_autoEraseLabel = AddCaption(QT_TR_NOOP("自動消去:"), id::kAutoEraseLabel);
  m_autoEraseValue = AddValue(id::kAutoErase);
  rows.Add(m_autoEraseLabel, m_autoEraseValue);
  m_eraseCommandLabel = AddCaption(QT_TR_NOOP("消去コマンド:"), id::kEraseCommandLabel);
  m_eraseCommands = new QComboBox(this);
  m_eraseCommands->setObjectName(id::kEraseCommands);
  rows.Add(m_eraseCommandLabel, m_eraseCommands);
  rows.End();
  return group;
}

QLayout* CChipwrightDlg::BuildUnitRow() {
  m_unitList = new QComboBox(this);
  m_unitList->setObjectName(id::kUnitList);
  connect(m_unitList, &QComboBox::activated, this, [this] { OnUnitChanged(); });
  m_serial = AddValue(id::kSerial);
  auto* row = new QHBoxLayout;
  row->addWidget(AddCaption(QT_TR_NOOP("ユニットID:")));
  row->addWidget(m_unitList);
  row->addWidget(m_serial, 1);
  return row;
}

QLayout* CChipwrightDlg::BuildJobButtons() {
  // Made in the order they stand, which is the order the Tab key visits them.
  m_readButton = AddJobButton(QT_TR_NOOP("読み出し"), id::kReadButton, &CChipwrightDlg::OnRead);
  m_writeButton = AddJobButton(QT_TR_NOOP("書き込み"), id::kWriteButton, &CChipwrightDlg::OnWrite);
  m_verifyButton = AddJobButton(QT_TR_NOOP("ベリファイ"), id::kVerifyButton, &CChipwrightDlg::OnVerify);
  m_eraseButton = AddJobButton(QT_TR_NOOP("消去"), id::kEraseButton, &CChipwrightDlg::OnErase);
  m_blankCheckButton = AddJobButton(kBlankCheckCaption, id::kBlankCheckButton, &CChipwrightDlg::OnBlankCheck);
  m_smartWriteButton = AddJobButton(kSmartWriteCaption, id::kSmartWriteButton, &CChipwrightDlg::OnSmartWrite);
  m_verifyAfterWrite = new QCheckBox(tr(kVerifyAfterWriteCaption), this);
  m_verifyAfterWrite->setObjectName(id::kVerifyAfterWrite);
  connect(m_verifyAfterWrite, &QCheckBox::toggled, this, [this](bool on) { m_state.m_verifyAfterWrite = on; });
  // Enabled only while a job runs.
  m_stopButton = AddJobButton(kStopCaption, id::kStopButton, &CChipwrightDlg::OnStop);
  m_stopButton->setEnabled(false);

  auto* grid = new QGridLayout;
  grid->addWidget(m_readButton, 0, 0);
  grid->addWidget(m_writeButton, 0, 1);
  grid->addWidget(m_verifyButton, 1, 0);
  grid->addWidget(m_eraseButton, 1, 1);
  grid->addWidget(m_blankCheckButton, 2, 0);
  grid->addWidget(m_smartWriteButton, 2, 1);
  grid->addWidget(m_verifyAfterWrite, 3, 0, 1, 2);
  grid->addWidget(m_stopButton, 4, 0, 1, 2);
  return grid;
}

QLayout* CChipwrightDlg::BuildProgressLines() {
  m_progressBar = new QProgressBar(this);
  m_progressBar->setObjectName(id::kProgressBar);
  m_progressBar->setFormat("%p%");
  m_progressBar->setTextVisible(true);
  m_progressBar->setRange(0, 100);
  m_progressBar->setValue(0);
  // The status text, with the rate and the time left at its right while bytes move.
  m_status = AddValue(id::kStatus);
  m_figures = AddValue(id::kFigures);
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(m_status, 1);
  statusRow->addWidget(m_figures);
  m_checksums = AddValue(id::kChecksums);
  auto* lines = new QVBoxLayout;
  lines->addWidget(m_progressBar);
  lines->addLayout(statusRow);
  lines->addWidget(m_checksums);
  return lines;
}

// ---- Start ----

bool CChipwrightDlg::OnInitDialog() {
  const std::string programPath =
      m_options.programPath.empty() ? CurrentExecutablePath() : m_options.programPath;
  m_simulated = m_options.simulate || !platform::UserSettings::Load().Tarvik2().simulate.empty();
  if (!LoadProgramState(m_state, programPath, *this)) return false;
  m_files->Restore();
  // The sector dialog remembers the setting chosen last for as long as the window lives.
  m_sectorRanges = std::make_unique<SectorEraseDialogSource>(m_state.m_sectorFilePath, this, this);
  m_dummyRun->setChecked(false);
  m_verifyAfterWrite->setChecked(m_state.m_verifyAfterWrite);
  for (int unit = 0; unit <= 255; ++unit) m_unitList->addItem(QString::number(unit));
  m_state.m_selectedUnit = 0;
  m_unitList->setCurrentIndex(0);
  m_instrumentOfSettings = m_state.m_instrument;
  m_adapterSettingsOfSettings = m_state.m_adapterSettings;
  // The simulated adapter is the model the settings choose (a KOR-TARVIK2 where they choose
  // none), and the only one: unit 0.
  if (m_options.simulate) {
    platform::ProfileFile file;
    if (!file.Load(m_state.m_settingsPath) || !file.FindView("KOR_TARVIK", "Instrument"))
      m_state.m_instrument = kInstrumentTarvik2;
    // Options the simulator cannot work with end the start here, with their one box: a
    // window without its adapter would only fail at every button.
    if (!AttachSimulator()) {
      m_startRefused = true;
      return false;
    }
    // The caption was set as the settings were read; it names the model simulated.
    SetWindowCaption(m_caption);
  }
  CreateControlObject();
  if (m_state.m_interface == kInterfaceSpi) {
    ShowSpiPart();
  } else if (m_state.m_interface == kInterfaceI2c) {
    ShowI2cPart();
  }
  if (m_state.m_interface != kInterfaceNone) {
    SetButtons(true, true, true, true, true);
    m_unitList->setEnabled(m_state.m_instrument == kInstrumentTarvik2);
    SetFileCommandsEnabled(true);
  } else {
    m_state.m_interface = kInterfaceNone;
    m_state.m_manufacturerIndex = 0;
    m_state.m_partIndex = 0;
    ClearPartPanel();
  }
  m_status->clear();
  return true;
}

bool CChipwrightDlg::AttachSimulator() {
  std::string chip = "none", note, error, config, text;
  uint64_t partBytes = 0;
  if (m_state.m_interface == kInterfaceSpi || m_state.m_interface == kInterfaceI2c) {
    partBytes = static_cast<uint64_t>(m_state.m_interface == kInterfaceSpi
                                          ? m_state.m_currentSpiDevice.memorySize
                                          : m_state.m_currentI2cDevice.memorySize);
    if (!SimulatedChipFor(m_state, &chip, &note, &error)) {
      ShowMessage(WithDetail(platform::Tr(kSimulatedPartRefused), error), kProgramCaption, MessageIcon::kWarning);
      chip = "none";
      partBytes = 0;
    }
  }
  if (!CheckSimulatorOptions(chip, m_options.simulatedImage, m_options.simulatedTiming, partBytes,
                             &config, &text)) {
    ShowMessage(text, kProgramCaption, MessageIcon::kError);
    return false;
  }
  AdapterAttachment attachment;
  attachment.instrument = m_state.m_instrument;
  attachment.simulatorConfig = config;
  if (!AttachAdapter(attachment, &error)) {
    ShowMessage(WithDetail(platform::Tr(kSimulatorRefused), error), kProgramCaption, MessageIcon::kError);
    return false;
  }
  return true;
}

void CChipwrightDlg::CreateControlObject() {
  m_control.reset();
  m_control = CreateControl(m_state);
  if (m_state.m_instrument == kInstrumentTarvik2) {
    m_unitList->setEnabled(true);
    OnUnitChanged();
  } else {
    m_unitList->setEnabled(false);
    m_serial->clear();
  }
}

void CChipwrightDlg::OnUnitChanged() {
  m_state.m_selectedUnit = std::max(m_unitList->currentIndex(), 0);
  m_control->m_unitId = m_state.m_selectedUnit;
  char serial[64] = {};
  if (m_control->GetSerial(static_cast<int>(sizeof serial), serial) != 0) {
    m_serial->setText(kNoSerialText);
    return;
  }
  serial[sizeof serial - 1] = '\0';
  m_serial->setText(QString("S/N : [%1]").arg(QString::fromLocal8Bit(serial)));
}

// ---- Information panel ----

void CChipwrightDlg::SetButtons(bool editor, bool read, bool write, bool verify, bool erase) {
  m_dumpEditor->setEnabled(editor);
  m_readButton->setEnabled(read && m_readAllowed);
  m_writeButton->setEnabled(write);
  m_verifyButton->setEnabled(verify && m_verifyAllowed);
  m_eraseButton->setEnabled(erase);
  m_blankCheckButton->setEnabled(read && m_readAllowed);
  m_smartWriteButton->setEnabled(write && m_state.m_interface == kInterfaceSpi &&
                                 m_state.m_currentSpiDevice.deviceType == kDeviceFlash);
  m_verifyAfterWrite->setEnabled(write);
}

void CChipwrightDlg::SetMenuBarEnabled(bool enabled) {
  for (QMenu* menu : {m_menu.file, m_menu.device, m_menu.options, m_menu.help})
    menu->menuAction()->setEnabled(enabled);
}

void CChipwrightDlg::SetFileCommandsEnabled(bool enabled) {
  m_menu.load->setEnabled(enabled);
  m_menu.save->setEnabled(enabled);
}

void CChipwrightDlg::ShowSpiPart() {
  const MemoryDevice& part = m_state.m_currentSpiDevice;
  m_manufacturer->setText(Text(m_state.m_manufacturerName));
  m_partName->setText(Text(FormatPartName(kInterfaceSpi, part)));
  m_capacity->setText(Text(FormatCapacity(part)));
  m_pageSize->setText(Text(FormatPageSize(part)));
  m_interfaceName->setText(InterfaceName(m_state.m_interface));
  const int mask =
      EraseCommandMask(part, m_state.m_currentSpiInstructions, m_state.m_currentEraseSet);
  ShowAdapterSummary(m_state.m_interface, m_state.m_instrument,
                     AdapterSummaryFor(kInterfaceSpi, m_state.m_adapterSettings,
                                       m_state.m_autoErase, mask));
  m_dumpEditor->SetBufferSize(part.memorySize);
  m_dumpEditor->ResetBuffer();
  m_addressLabel->hide();
  m_address->hide();
  m_opcodeLabel->show();
  m_opcodeHeader->show();
  m_opcodes->setText(Text(FormatOpcodeLine(m_state.m_currentSpiInstructions)));
  for (QWidget* w : {static_cast<QWidget*>(m_opcodes), static_cast<QWidget*>(m_eraseLabel),
                     static_cast<QWidget*>(m_eraseHeader)})
    w->show();
  m_eraseText->setText(
      Text(FormatEraseText(part, m_state.m_currentSpiInstructions, m_state.m_currentEraseSet)));
  m_eraseText->show();
  const bool dualQuad = part.dualQuadSetIndex >= 1;
  if (dualQuad) m_dualQuadText->setText(Text(FormatDualQuadText(m_state.m_currentDualQuadSet)));
  for (QLabel* w : {m_dualQuadLabel, m_dualQuadHeader, m_dualQuadText}) w->setVisible(dualQuad);
  const bool quadMode = part.quadModeIndex >= 1;
  if (quadMode) {
    m_quadEnable->setText(Text(FormatQuadMethod(m_state.m_currentQuadModeSet, true)));
    m_quadDisable->setText(Text(FormatQuadMethod(m_state.m_currentQuadModeSet, false)));
  }
  m_quadEnable->setVisible(quadMode);
  m_quadDisable->setVisible(quadMode);
}

void CChipwrightDlg::ShowI2cPart() {
  const MemoryDevice& part = m_state.m_currentI2cDevice;
  m_manufacturer->setText(Text(m_state.m_manufacturerName));
  m_partName->setText(Text(FormatPartName(kInterfaceI2c, part)));
  m_capacity->setText(Text(FormatCapacity(part)));
  m_pageSize->setText(Text(FormatPageSize(part)));
  m_interfaceName->setText(InterfaceName(m_state.m_interface));
  ShowAdapterSummary(m_state.m_interface, m_state.m_instrument,
                     AdapterSummaryFor(kInterfaceI2c, m_state.m_adapterSettings, 0, 0));
  m_dumpEditor->SetBufferSize(part.memorySize);
  m_dumpEditor->ResetBuffer();
  m_addressLabel->show();
  m_address->setText(Text(FormatDeviceAddress(part)));
  m_address->show();
  for (QLabel* w : {m_opcodeLabel, m_opcodeHeader, m_opcodes, m_eraseLabel, m_eraseHeader,
                    m_eraseText, m_dualQuadLabel, m_dualQuadHeader, m_dualQuadText, m_quadEnable,
                    m_quadDisable})
    w->hide();
}

void CChipwrightDlg::ClearPartPanel() {
  for (QLabel* w : {m_manufacturer, m_partName, m_capacity, m_pageSize, m_interfaceName}) w->clear();
  for (QLabel* w : {m_addressLabel, m_address, m_opcodeLabel, m_opcodeHeader, m_opcodes,
                    m_eraseLabel, m_eraseHeader, m_eraseText, m_dualQuadLabel, m_dualQuadHeader,
                    m_dualQuadText, m_quadEnable, m_quadDisable})
    w->hide();
  ShowAdapterSummary(kInterfaceSpi, m_state.m_instrument,
                     AdapterSummaryFor(kInterfaceNone, m_state.m_adapterSettings,
                                       m_state.m_autoErase, 0));
  SetButtons(false, false, false, false, false);
  m_unitList->setEnabled(false);
  SetFileCommandsEnabled(false);
}

void CChipwrightDlg::ShowAdapterSummary(InterfaceKind captionInterface, Instrument instrument,
                                        const AdapterSummary& summary) {
  m_adapterGroup->setTitle(Text(FormatAdapterCaption(instrument, captionInterface)));
  m_frequency->setText(Text(FormatFrequency(summary.frequency)));
  m_interval->setText(Text(FormatInterval(summary.interval)));
  m_voltage->setText(VoltageText(summary.voltage));
  m_power->setText(OnOffText(summary.power));
  const bool spi = m_state.m_interface == kInterfaceSpi;
  m_mode->setText(ModeText(m_state.m_interface, summary));
  const bool allowed = spi || summary.i2cMode != kI2cUltraFast;
  m_readAllowed = m_verifyAllowed = allowed;
  m_readButton->setEnabled(allowed);
  m_blankCheckButton->setEnabled(allowed);
  m_verifyButton->setEnabled(allowed);
  for (QWidget* w : {static_cast<QWidget*>(m_autoEraseLabel), static_cast<QWidget*>(m_autoEraseValue),
                     static_cast<QWidget*>(m_eraseCommandLabel), static_cast<QWidget*>(m_eraseCommands)})
    w->setVisible(spi);
  if (!spi) return;
  m_autoEraseValue->setText(OnOffText(summary.autoErase));
  m_eraseCommands->clear();
  for (int command : EraseCommandList(summary.eraseMask))
    m_eraseCommands->addItem(EraseCommandName(command), command);
  m_eraseCommands->setEnabled(summary.eraseMask != 0);
  if (m_eraseCommands->count() > 0) m_eraseCommands->setCurrentIndex(0);
}

// ---- The four buttons ----

void CChipwrightDlg::OnRead() { RunJob(JobKind::kRead); }
void CChipwrightDlg::OnWrite() { RunJob(JobKind::kWrite); }
void CChipwrightDlg::OnVerify() { RunJob(JobKind::kVerify); }
void CChipwrightDlg::OnErase() { RunJob(JobKind::kErase); }

// ---- UserInterface ----

void CChipwrightDlg::ShowMessage(const std::string& text, const std::string& caption,
                                 MessageIcon icon) {
  // The boxes of a flow that was stopped give way to the stop's own box.
  if (m_stopRequested) return;
  QMessageBox box(BoxIcon(icon), Text(platform::Tr(caption)), ShownText(platform::Tr(text)), QMessageBox::Ok, this);
  box.exec();
  // Typed digits go to the dump, never to a list that happened to take the focus back.
  if (m_dumpEditor) m_dumpEditor->setFocus();
}

bool CChipwrightDlg::AskYesNo(const std::string& text, const std::string& caption,
                              MessageIcon icon) {
  QMessageBox box(BoxIcon(icon), Text(platform::Tr(caption)), ShownText(platform::Tr(text)), QMessageBox::Yes | QMessageBox::No,
                  this);
  box.setDefaultButton(QMessageBox::No);
  const bool yes = box.exec() == QMessageBox::Yes;
  if (m_dumpEditor) m_dumpEditor->setFocus();
  return yes;
}

void CChipwrightDlg::SetStatusText(const std::string& text) {
  // The flows' words say which flow runs; they are shown translated.
  m_status->setText(Text(platform::Tr(text)));
  m_figures->clear();
  m_figuresShown = CountsBytes(Text(text));
}

void CChipwrightDlg::SetProgressRange(int minimum, int maximum) {
  m_progressMinimum = minimum;
  m_progressMaximum = maximum;
  m_progressBar->setRange(minimum, std::max(minimum, maximum));
  m_progressBar->setValue(minimum);
  m_progressClock.start();
  m_figures->clear();
}

void CChipwrightDlg::SetProgressPosition(int position) {
  m_progressBar->setValue(std::clamp(position, m_progressBar->minimum(), m_progressBar->maximum()));
  if (m_figuresShown) ShowProgressFigures(position);
}

void CChipwrightDlg::ShowProgressFigures(int position) {
  const double seconds = m_progressClock.isValid() ? m_progressClock.elapsed() / 1000.0 : 0;
  const ProgressFigures f =
      MeasureProgress(m_progressMinimum, m_progressMaximum, position,
                      static_cast<uint64_t>(std::max(m_dumpEditor->BufferSize(), 0)), seconds);
  // The first reports of a run cover its set-up more than its bytes: the figures wait until
  // they say something.
  if (seconds < kFiguresAfterSeconds || f.fraction < kFiguresAfterFraction) return;
  QString text;
  if (f.bytesPerSecond > 0) text = Text(FormatBytes(static_cast<uint64_t>(f.bytesPerSecond))) + "/s";
  if (f.secondsLeft >= 0 && f.fraction < 1.0)
    text += tr("  残り %1").arg(Text(FormatDuration(f.secondsLeft)));
  m_figures->setText(text);
}

void CChipwrightDlg::WaitWhile(const std::function<bool()>& condition,
                               const std::function<void()>& progress,
                               std::chrono::milliseconds interval) {
  if (!condition()) return;
  QEventLoop loop;
  QTimer timer;
  timer.setInterval(interval);
  connect(&timer, &QTimer::timeout, &loop, [&] {
    if (progress) progress();
    if (!condition()) loop.quit();
  });
  timer.start();
  loop.exec();
}

void CChipwrightDlg::SetBusy(bool busy) {
  // A job of several flows stays locked from its first flow to its last.
  m_busyDepth = std::max(0, m_busyDepth + (busy ? 1 : -1));
  if (busy && m_busyDepth > 1) return;
  if (!busy && m_busyDepth > 0) return;
  if (busy) {
    SetButtons(false, false, false, false, false);
    m_unitList->setEnabled(false);
    SetMenuBarEnabled(false);
    m_verifyAfterWrite->setEnabled(false);
    m_stopButton->setEnabled(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return;
  }
  m_stopButton->setEnabled(false);
  QApplication::restoreOverrideCursor();
  SetMenuBarEnabled(true);
  // Without a part nothing could have run; the buttons stay as the empty panel left them.
  if (m_state.m_interface != kInterfaceNone) SetButtons(true, true, true, true, true);
  m_unitList->setEnabled(m_state.m_instrument == kInstrumentTarvik2 && m_state.m_interface != kInterfaceNone);
}

void CChipwrightDlg::SetWindowCaption(const std::string& caption) {
  m_caption = caption;
  const char* simulated = m_state.m_instrument == kInstrumentTarvik2 ? kSimulatedCaption : kSimulatedLegacyCaption;
  setWindowTitle(Text(caption) + (m_simulated ? QString(platform::Tr(simulated)) : QString()));
}

void CChipwrightDlg::MoveWindow(int x, int y) { move(x, y); }

bool CChipwrightDlg::GetWindowPosition(int* x, int* y) const {
  *x = pos().x();
  *y = pos().y();
  return true;
}

// ---- Shutdown ----

void CChipwrightDlg::closeEvent(QCloseEvent* event) {
  if (m_operationRunning) {
    event->ignore();
    return;
  }
  if (!m_shutDown) Shutdown();
  event->accept();
  QDialog::done(0);
}

void CChipwrightDlg::Shutdown() {
  m_shutDown = true;
  std::string error;
  if (m_options.simulate && !m_options.simulatedImage.empty() && !SaveSimulatedImage(&error))
    ShowMessage(WithDetail(platform::Tr(kSimulatedImageSaveFailed), error), kProgramCaption, MessageIcon::kError);
  delete m_dumpEditor;
  m_dumpEditor = nullptr;
  // A try on the simulator leaves the adapter model of the settings as it was, and keeps
  // every value set in it that this model can hold.
  if (m_options.simulate) {
    m_state.m_adapterSettings = AdapterSettingsToKeep(m_state.m_adapterSettings,
                                                      m_adapterSettingsOfSettings, m_instrumentOfSettings);
    m_state.m_instrument = m_instrumentOfSettings;
  }
  if (!ReleaseProgramState(m_state, *this, &error))
    ShowMessage(WithDetail(platform::Tr(kSettingsSaveFailed), error), kProgramCaption, MessageIcon::kError);
  m_control.reset();
}

}  // namespace chipwright
