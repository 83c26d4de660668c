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
#include "gui/WindowStart.h"
#include "gui/JobTexts.h"
#include "model/ProgressText.h"
#include "platform/Language.h"
#include "platform/ProfileFile.h"
#include "platform/UserSettings.h"

namespace chipwright {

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
  setObjectName("102");
  BuildMenu();
  BuildControls();
  m_files = std::make_unique<CWindowFiles>(*this, m_menus[0], m_menuBar->findChild<QAction*>("32787"),
                                           m_loadAction);
}

CChipwrightDlg::~CChipwrightDlg() = default;

// ---- Construction of the controls ----

void CChipwrightDlg::BuildMenu() {
  m_menuBar = new QMenuBar(this);
  m_menuBar->setObjectName("129");
  struct Item {
    int menu;
    const char* id;
    const char* caption;
  };
  const char* const menuCaptions[] = {QT_TR_NOOP("ファイル(&F)"), QT_TR_NOOP("デバイス(&D)"),
                                      QT_TR_NOOP("オプション(&O)"), QT_TR_NOOP("ヘルプ(&H)")};
  for (int i = 0; i < 4; ++i) m_menus[i] = m_menuBar->addMenu(tr(menuCaptions[i]));
  const Item items[] = {
      {0, "32785", QT_TR_NOOP("読み込み(&R)...")}, {0, "32786", QT_TR_NOOP("保存(&S)...")},
      {0, "32787", QT_TR_NOOP("終了(&X)")},         {1, "32788", QT_TR_NOOP("SPIデバイス(&S)...")},
      {1, "32789", QT_TR_NOOP("I2Cデバイス(&I)...")}, {2, "32790", QT_TR_NOOP("設定(&S)...")},
      {3, "32791", QT_TR_NOOP("バージョン情報(&V)...")},
  };
  for (const Item& item : items) {
    QAction* action = m_menus[item.menu]->addAction(tr(item.caption));
    action->setObjectName(item.id);
  }
  m_loadAction = m_menuBar->findChild<QAction*>("32785");
  m_saveAction = m_menuBar->findChild<QAction*>("32786");
  connect(m_loadAction, &QAction::triggered, this, [this] {
    if (m_dumpEditor) m_dumpEditor->LoadFile();
  });
  connect(m_saveAction, &QAction::triggered, this, [this] {
    if (m_dumpEditor) m_dumpEditor->SaveFile();
  });
  QAction* exitAction = m_menuBar->findChild<QAction*>("32787");
  connect(exitAction, &QAction::triggered, this, &QWidget::close);
  connect(m_menuBar->findChild<QAction*>("32788"), &QAction::triggered, this,
          [this] { OnChoosePart(kInterfaceSpi); });
  connect(m_menuBar->findChild<QAction*>("32789"), &QAction::triggered, this,
          [this] { OnChoosePart(kInterfaceI2c); });
  connect(m_menuBar->findChild<QAction*>("32790"), &QAction::triggered, this,
          &CChipwrightDlg::OnAdapterSettings);
  connect(m_menuBar->findChild<QAction*>("32791"), &QAction::triggered, this,
          &CChipwrightDlg::OnVersion);
  m_menus[1]->addSeparator();
  m_identifyAction = m_menus[1]->addAction(tr(kIdentifyCaption));
  m_identifyAction->setObjectName("identifyAction");
  connect(m_identifyAction, &QAction::triggered, this, &CChipwrightDlg::OnIdentify);
}

QLabel* CChipwrightDlg::AddValue(const char* id) {
  auto* label = new QLabel(this);
  label->setObjectName(id);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

void CChipwrightDlg::BuildControls() {
  auto fixedLabel = [this](const char* caption, const char* id = nullptr) {
    auto* label = new QLabel(tr(caption), this);
    if (id) label->setObjectName(id);
    return label;
  };

  // The device information group.
  m_deviceGroup = new QGroupBox(tr("デバイス情報"), this);
  m_deviceGroup->setObjectName("1007");
  auto* device = new QGridLayout(m_deviceGroup);
  device->setColumnStretch(1, 1);
  device->setVerticalSpacing(2);
  m_manufacturer = AddValue("1031");
  m_partName = AddValue("1020");
  m_capacity = AddValue("1021");
  m_pageSize = AddValue("1045");
  m_interfaceName = AddValue("1022");
  int row = 0;
  for (auto [caption, value] : {std::pair<const char*, QLabel*>{QT_TR_NOOP("メーカー:"), m_manufacturer},
                                {QT_TR_NOOP("型番:"), m_partName},
                                {QT_TR_NOOP("メモリー容量:"), m_capacity},
                                {QT_TR_NOOP("ページサイズ:"), m_pageSize},
                                {QT_TR_NOOP("インターフェース:"), m_interfaceName}}) {
    device->addWidget(fixedLabel(caption), row, 0);
    device->addWidget(value, row++, 1);
  }
  // The I2C device address shares its place with the SPI instruction set; one pair shows.
  m_opcodeLabel = fixedLabel(QT_TR_NOOP("SPI命令セット:"), "1042");
  m_addressLabel = fixedLabel(QT_TR_NOOP("デバイスアドレス："), "1043");
  m_opcodeHeader = AddValue("1040");
  m_opcodeHeader->setText(kOpcodeHeader);
  m_address = AddValue("1044");
  device->addWidget(m_opcodeLabel, row, 0);
  device->addWidget(m_addressLabel, row, 0);
  device->addWidget(m_opcodeHeader, row, 1);
  device->addWidget(m_address, row++, 1);
  m_opcodes = AddValue("1041");
  device->addWidget(m_opcodes, row++, 1);
  m_eraseLabel = fixedLabel(QT_TR_NOOP("消去命令セット:"), "1049");
  m_eraseHeader = AddValue("1050");
  m_eraseHeader->setText(kEraseHeader);
  device->addWidget(m_eraseLabel, row, 0);
  device->addWidget(m_eraseHeader, row++, 1);
  m_eraseText = AddValue("1051");
  device->addWidget(m_eraseText, row++, 1);
  m_dualQuadLabel = fixedLabel(QT_TR_NOOP("DUAL/QUAD:"), "1048");
  m_dualQuadHeader = AddValue("1046");
  m_dualQuadHeader->setText(kDualQuadHeader);
  device->addWidget(m_dualQuadLabel, row, 0);
  device->addWidget(m_dualQuadHeader, row++, 1);
  m_dualQuadText = AddValue("1047");
  device->addWidget(m_dualQuadText, row++, 1);
  m_quadEnable = AddValue("1097");
  device->addWidget(m_quadEnable, row++, 1);
  m_quadDisable = AddValue("1098");
  device->addWidget(m_quadDisable, row++, 1);
  device->setRowStretch(row, 1);
  for (QLabel* label : {m_manufacturer, m_partName, m_capacity, m_pageSize, m_interfaceName})
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QString(kEraseHeader)));

  // The adapter group.
  m_adapterGroup = new QGroupBox(this);
  m_adapterGroup->setObjectName("1073");
  auto* adapter = new QGridLayout(m_adapterGroup);
  adapter->setColumnStretch(1, 1);
  adapter->setVerticalSpacing(2);
  m_frequency = AddValue("1023");
  m_interval = AddValue("1024");
  m_voltage = AddValue("1025");
  m_power = AddValue("1026");
  m_mode = AddValue("1085");
  row = 0;
  for (auto [caption, value] : {std::pair<const char*, QLabel*>{QT_TR_NOOP("周波数:"), m_frequency},
                                {QT_TR_NOOP("インターバル:"), m_interval},
                                {QT_TR_NOOP("電源電圧:"), m_voltage},
                                {QT_TR_NOOP("電源供給:"), m_power},
                                {QT_TR_NOOP("モード:"), m_mode}}) {
    adapter->addWidget(fixedLabel(caption), row, 0);
    adapter->addWidget(value, row++, 1);
  }
  m_autoEraseLabel = fixedLabel(QT_TR_NOOP("自動消去:"), "1107");
  m_autoEraseValue = AddValue("1034");
  adapter->addWidget(m_autoEraseLabel, row, 0);
  adapter->addWidget(m_autoEraseValue, row++, 1);
  m_eraseCommandLabel = fixedLabel(QT_TR_NOOP("消去コマンド:"), "1108");
  m_eraseCommands = new QComboBox(this);
  m_eraseCommands->setObjectName("1119");
  adapter->addWidget(m_eraseCommandLabel, row, 0);
  adapter->addWidget(m_eraseCommands, row++, 1);
  adapter->setRowStretch(row, 1);

  // Unit and serial number.
  m_unitList = new QComboBox(this);
  m_unitList->setObjectName("1081");
  m_serial = AddValue("1106");
  auto* unitRow = new QHBoxLayout;
  unitRow->addWidget(fixedLabel(QT_TR_NOOP("ユニットID:")));
  unitRow->addWidget(m_unitList);
  unitRow->addWidget(m_serial, 1);
  connect(m_unitList, &QComboBox::activated, this, [this] { OnUnitChanged(); });

  // The four operation buttons; none of them is the default button of Enter.
  auto button = [this](const char* caption, const char* id) {
    auto* b = new QPushButton(tr(caption), this);
    b->setObjectName(id);
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setMinimumHeight(32);
    return b;
  };
  m_readButton = button(QT_TR_NOOP("読み出し"), "1027");
  m_writeButton = button(QT_TR_NOOP("書き込み"), "1003");
  m_verifyButton = button(QT_TR_NOOP("ベリファイ"), "1028");
  m_eraseButton = button(QT_TR_NOOP("消去"), "1032");
  connect(m_readButton, &QPushButton::clicked, this, &CChipwrightDlg::OnRead);
  connect(m_writeButton, &QPushButton::clicked, this, &CChipwrightDlg::OnWrite);
  connect(m_verifyButton, &QPushButton::clicked, this, &CChipwrightDlg::OnVerify);
  connect(m_eraseButton, &QPushButton::clicked, this, &CChipwrightDlg::OnErase);
  m_smartWriteButton = button(kSmartWriteCaption, "smartWriteButton");
  m_blankCheckButton = button(kBlankCheckCaption, "blankCheckButton");
  m_stopButton = button(kStopCaption, "stopButton");
  m_stopButton->setEnabled(false);
  m_verifyAfterWrite = new QCheckBox(tr(kVerifyAfterWriteCaption), this);
  m_verifyAfterWrite->setObjectName("verifyAfterWrite");
  connect(m_verifyAfterWrite, &QCheckBox::toggled, this, [this](bool on) { m_state.m_verifyAfterWrite = on; });
  connect(m_smartWriteButton, &QPushButton::clicked, this, &CChipwrightDlg::OnSmartWrite);
  connect(m_blankCheckButton, &QPushButton::clicked, this, &CChipwrightDlg::OnBlankCheck);
  connect(m_stopButton, &QPushButton::clicked, this, &CChipwrightDlg::OnStop);
  auto* buttons = new QGridLayout;
  buttons->addWidget(m_readButton, 0, 0);
  buttons->addWidget(m_writeButton, 0, 1);
  buttons->addWidget(m_verifyButton, 1, 0);
  buttons->addWidget(m_eraseButton, 1, 1);
  buttons->addWidget(m_blankCheckButton, 2, 0);
  buttons->addWidget(m_smartWriteButton, 2, 1);
  buttons->addWidget(m_verifyAfterWrite, 3, 0, 1, 2);
  buttons->addWidget(m_stopButton, 4, 0, 1, 2);

  m_dummyRun = new QCheckBox(tr("ダミーで実行する"), this);
  m_dummyRun->setObjectName("1033");
  m_dummyRun->hide();

  // The hex dump editor owns the image; it stands right below the device information.
  m_dumpEditor = new CDlgDumpEdit(this, this);

  m_progressBar = new QProgressBar(this);
  m_progressBar->setObjectName("1029");
  m_progressBar->setFormat("%p%");
  m_progressBar->setTextVisible(true);
  m_progressBar->setRange(0, 100);
  m_progressBar->setValue(0);
  m_status = AddValue("1030");
  m_figures = AddValue("statusFigures");
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(m_status, 1);
  statusRow->addWidget(m_figures);
  m_checksums = AddValue("checksums");

  auto* right = new QVBoxLayout;
  right->addWidget(m_adapterGroup);
  right->addLayout(unitRow);
  right->addLayout(buttons);
  right->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(m_deviceGroup, 3);
  top->addLayout(right, 2);
  auto* main = new QVBoxLayout(this);
  main->setMenuBar(m_menuBar);
  main->addLayout(top);
  main->addWidget(m_dumpEditor, 1);
  main->addWidget(m_progressBar);
  main->addLayout(statusRow);
  main->addWidget(m_checksums);
  main->addWidget(m_dummyRun);
  resize(960, 780);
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
  if (m_state.m_interface >= 0) {
    SetButtons(true, true, true, true, true);
    m_unitList->setEnabled(m_state.m_instrument == kInstrumentTarvik2);
    m_loadAction->setEnabled(true);
    m_saveAction->setEnabled(true);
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
  for (QMenu* menu : m_menus) menu->menuAction()->setEnabled(enabled);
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
  m_loadAction->setEnabled(false);
  m_saveAction->setEnabled(false);
}

void CChipwrightDlg::ShowAdapterSummary(int captionInterface, int instrument,
                                        const AdapterSummary& summary) {
  m_adapterGroup->setTitle(Text(FormatAdapterCaption(instrument, captionInterface)));
  m_frequency->setText(Text(FormatFrequency(summary.frequency)));
  m_interval->setText(Text(FormatInterval(summary.interval)));
  m_voltage->setText(VoltageText(summary.voltage));
  m_power->setText(OnOffText(summary.power));
  const bool spi = m_state.m_interface == kInterfaceSpi;
  m_mode->setText(ModeText(m_state.m_interface, summary.mode));
  const bool allowed = spi || summary.mode != kI2cUltraFast;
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
  if (m_state.m_interface >= 0) SetButtons(true, true, true, true, true);
  m_unitList->setEnabled(m_state.m_instrument == kInstrumentTarvik2 && m_state.m_interface >= 0);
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
