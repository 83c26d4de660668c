// SPDX-License-Identifier: MIT
#include "dialogs/SpiCustomDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"

namespace chipwright {

namespace {

std::vector<std::string> Numbers(int first, int last) {
  std::vector<std::string> texts;
  for (int n = first; n <= last; ++n) texts.push_back(std::to_string(n));
  return texts;
}

std::vector<std::string> EraseSizeTexts() {
  std::vector<std::string> texts;
  for (int kb : kEraseSizeChoicesKb) texts.push_back(std::to_string(kb));
  return texts;
}

QLabel* Label(const QString& text, QWidget* parent) { return new QLabel(text, parent); }

}  // namespace

CSPICustomDlg::CSPICustomDlg(ProgramState& state, UserInterface& ui, QWidget* parent)
    : QDialog(parent), m_state(state), m_model(state.m_settingsPath, ui) {
  setObjectName(QStringLiteral("134"));
  setWindowTitle(tr("SPI EEPROM カスタム設定"));

  m_name = MakeNameField(1066, this);
  m_capacity = MakeList(1060, CapacityTexts(), this);
  m_pageSize = MakeList(1061, {}, this);
  m_addressType = MakeList(1067, Numbers(1, kLastSpiAddressType), this);

  auto* top = new QGridLayout;
  top->addWidget(Label(tr("カスタム名:"), this), 0, 0);
  top->addWidget(m_name, 0, 1, 1, 3);
  top->addWidget(Label(tr("容量:"), this), 1, 0);
  top->addWidget(m_capacity, 1, 1);
  top->addWidget(Label(tr("ページサイズ:"), this), 1, 2);
  top->addWidget(m_pageSize, 1, 3);
  top->addWidget(Label(tr("アドレス指定:"), this), 2, 0);
  top->addWidget(m_addressType, 2, 1);

  auto* instructionBox = new QGroupBox(tr("インストラクション:"), this);
  auto* instructionGrid = new QGridLayout(instructionBox);
  const int instructionIds[6] = {1059, 1051, 1052, 1053, 1054, 1055};
  const char* instructionNames[6] = {"READ", "WRITE", "WRDI", "WREN", "RDSR", "WRSR"};
  for (int i = 0; i < 6; ++i) {
    m_instructions[i] = MakeHexByteField(instructionIds[i], instructionBox);
    instructionGrid->addWidget(Label(instructionNames[i], instructionBox), 0, i, Qt::AlignCenter);
    instructionGrid->addWidget(m_instructions[i], 1, i, Qt::AlignCenter);
  }

  QGroupBox* eraseBox = BuildEraseBox();
  QGroupBox* quadBox = BuildDualQuadBox();
  QGroupBox* writeMethodBox = BuildWriteMethodBox();

  auto* save = Named(new QPushButton(tr("保存"), this), 1068);
  auto* remove = Named(new QPushButton(tr("削除"), this), 1065);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(instructionBox);
  auto* sets = new QHBoxLayout;
  sets->addWidget(eraseBox);
  sets->addWidget(quadBox);
  layout->addLayout(sets);
  layout->addWidget(writeMethodBox);
  layout->addLayout(MakeEntryButtonRow(this, save, remove, tr("キャンセル")));

  const SpiCustomForm form = m_model.Open();
  RefillNames(form.name);
  ShowForm(form);

  connect(m_capacity, qOverload<int>(&QComboBox::activated), this, &CSPICustomDlg::CapacityChosen);
  connect(m_name, qOverload<int>(&QComboBox::activated), this, &CSPICustomDlg::EntryChosen);
  connect(m_flash, &QCheckBox::toggled, this, &CSPICustomDlg::ApplyEnabling);
  connect(m_dualQuad, &QCheckBox::toggled, this, &CSPICustomDlg::ApplyEnabling);
  connect(m_enableMethod, qOverload<int>(&QComboBox::activated), this, &CSPICustomDlg::ApplyEnabling);
  connect(m_disableMethod, qOverload<int>(&QComboBox::activated), this, &CSPICustomDlg::ApplyEnabling);
  connect(save, &QPushButton::clicked, this, &CSPICustomDlg::Save);
  connect(remove, &QPushButton::clicked, this, &CSPICustomDlg::Delete);
}

// FLASH and, while it is ticked, the erase opcodes and unit sizes.
QGroupBox* CSPICustomDlg::BuildEraseBox() {
  m_flash = Named(new QCheckBox(QStringLiteral("FLASH"), this), 1101);
  m_eraseGroup = new QWidget(this);
  auto* eraseGrid = new QGridLayout(m_eraseGroup);
  eraseGrid->setContentsMargins(0, 0, 0, 0);
  const int eraseIds[4] = {1109, 1108, 1107, 1102};
  const char* eraseNames[4] = {"SER", "BER1", "BER2", "CER"};
  const int sizeIds[3] = {1062, 1063, 1064};
  eraseGrid->addWidget(Label(tr("INST"), m_eraseGroup), 1, 0);
  eraseGrid->addWidget(Label(tr("SIZE"), m_eraseGroup), 2, 0);
  for (int i = 0; i < 4; ++i) {
    m_eraseOpcodes[i] = MakeHexByteField(eraseIds[i], m_eraseGroup);
    eraseGrid->addWidget(Label(eraseNames[i], m_eraseGroup), 0, i + 1, Qt::AlignCenter);
    eraseGrid->addWidget(m_eraseOpcodes[i], 1, i + 1, Qt::AlignCenter);
    if (i < 3) {
      m_eraseSizes[i] = MakeList(sizeIds[i], EraseSizeTexts(), m_eraseGroup);
      eraseGrid->addWidget(m_eraseSizes[i], 2, i + 1);
    }
  }
  eraseGrid->addWidget(Label(tr("(KB)"), m_eraseGroup), 2, 4);
  auto* box = new QGroupBox(this);
  auto* eraseLayout = new QVBoxLayout(box);
  eraseLayout->addWidget(m_flash);
  eraseLayout->addWidget(m_eraseGroup);
  eraseLayout->addStretch();
  return box;
}

// Dual/Quad and, while it is ticked, the dual and quad opcodes with their dummy counts and
// the methods that switch the quad mode on and off.
QGroupBox* CSPICustomDlg::BuildDualQuadBox() {
  m_dualQuad = Named(new QCheckBox(QStringLiteral("Dual/Quad"), this), 1091);
  m_dualQuadGroup = new QWidget(this);
  auto* quadGrid = new QGridLayout(m_dualQuadGroup);
  quadGrid->setContentsMargins(0, 0, 0, 0);
  const int opcodeIds[4] = {1039, 1040, 1041, 1042};
  const int dummyIds[4] = {1043, 1044, 1045, 1046};
  const char* quadNames[4] = {"DOR", "DPP", "QOR", "QPP"};
  quadGrid->addWidget(Label(tr("INST"), m_dualQuadGroup), 1, 0);
  quadGrid->addWidget(Label(tr("DUMMY"), m_dualQuadGroup), 2, 0);
  for (int i = 0; i < 4; ++i) {
    m_dualQuadOpcodes[i] = MakeHexByteField(opcodeIds[i], m_dualQuadGroup);
    m_dummyCounts[i] = MakeHexByteField(dummyIds[i], m_dualQuadGroup);
    quadGrid->addWidget(Label(quadNames[i], m_dualQuadGroup), 0, i + 1, Qt::AlignCenter);
    quadGrid->addWidget(m_dualQuadOpcodes[i], 1, i + 1, Qt::AlignCenter);
    quadGrid->addWidget(m_dummyCounts[i], 2, i + 1, Qt::AlignCenter);
  }
  m_enableMethod = MakeList(1088, Numbers(0, 3), m_dualQuadGroup);
  m_disableMethod = MakeList(1089, Numbers(0, 3), m_dualQuadGroup);
  m_enableOperands = {MakeHexByteField(1090, m_dualQuadGroup), MakeHexByteField(1049, m_dualQuadGroup)};
  m_disableOperands = {MakeHexByteField(1050, m_dualQuadGroup), MakeHexByteField(1057, m_dualQuadGroup)};
  quadGrid->addWidget(Label(tr("Quad Enable方式:"), m_dualQuadGroup), 3, 0, 1, 2);
  quadGrid->addWidget(Label(tr("Enable"), m_dualQuadGroup), 4, 0);
  quadGrid->addWidget(m_enableMethod, 4, 1);
  quadGrid->addWidget(m_enableOperands[0], 4, 2, Qt::AlignCenter);
  quadGrid->addWidget(m_enableOperands[1], 4, 3, Qt::AlignCenter);
  quadGrid->addWidget(Label(tr("Disable"), m_dualQuadGroup), 5, 0);
  quadGrid->addWidget(m_disableMethod, 5, 1);
  quadGrid->addWidget(m_disableOperands[0], 5, 2, Qt::AlignCenter);
  quadGrid->addWidget(m_disableOperands[1], 5, 3, Qt::AlignCenter);
  auto* box = new QGroupBox(this);
  auto* quadLayout = new QVBoxLayout(box);
  quadLayout->addWidget(m_dualQuad);
  quadLayout->addWidget(m_dualQuadGroup);
  quadLayout->addStretch();
  return box;
}

// How a Flash part programs and takes its status writes, where it differs from most.
QGroupBox* CSPICustomDlg::BuildWriteMethodBox() {
  auto* box = new QGroupBox(tr("書き込み方式"), this);
  m_writeMethodGroup = box;
  auto* writeMethodLayout = new QGridLayout(box);
  const char* writeMethodTexts[4] = {QT_TR_NOOP("AAI ワードプログラム (ページサイズ 1)"),
                                     QT_TR_NOOP("WRSR の前に EWSR (50h)"),
                                     QT_TR_NOOP("電源投入時に BP ビットがセットされる"),
                                     QT_TR_NOOP("電源投入時にブロックがロックされる (98h で解除)")};
  const char* writeMethodNames[4] = {"writeMethodAai", "writeMethodEwsr", "writeMethodPowerUpBp",
                                     "writeMethodPowerUpLock"};
  for (int i = 0; i < 4; ++i) {
    m_writeMethod[i] = new QCheckBox(tr(writeMethodTexts[i]), box);
    m_writeMethod[i]->setObjectName(QString::fromLatin1(writeMethodNames[i]));
    writeMethodLayout->addWidget(m_writeMethod[i], i / 2, i % 2);
  }
  return box;
}

SpiCustomForm CSPICustomDlg::ReadForm() const {
  SpiCustomForm form;
  CustomPartFields{m_name, m_capacity, m_pageSize, m_addressType}.Read(&form);
  for (int i = 0; i < 6; ++i) form.instructions[i] = Text(m_instructions[i]->text());
  form.flash = m_flash->isChecked();
  for (int i = 0; i < 4; ++i) form.eraseOpcodes[i] = Text(m_eraseOpcodes[i]->text());
  for (int i = 0; i < 3; ++i) form.eraseSizeIndex[i] = m_eraseSizes[i]->currentIndex();
  form.dualQuad = m_dualQuad->isChecked();
  for (int i = 0; i < 4; ++i) {
    form.dualQuadOpcodes[i] = Text(m_dualQuadOpcodes[i]->text());
    form.dummyCounts[i] = Text(m_dummyCounts[i]->text());
  }
  form.enableMethod = m_enableMethod->currentIndex();
  form.disableMethod = m_disableMethod->currentIndex();
  form.writeMethod.aaiWordProgram = m_writeMethod[0]->isChecked();
  form.writeMethod.ewsrBeforeWrsr = m_writeMethod[1]->isChecked();
  form.writeMethod.protectedAtPowerUp = m_writeMethod[2]->isChecked();
  form.writeMethod.blocksLockedAtPowerUp = m_writeMethod[3]->isChecked();
  form.keptWriteMethod = m_keptWriteMethod;
  for (int i = 0; i < 2; ++i) {
    form.enableOperands[i] = Text(m_enableOperands[i]->text());
    form.disableOperands[i] = Text(m_disableOperands[i]->text());
  }
  return form;
}

void CSPICustomDlg::ShowForm(const SpiCustomForm& form) {
  CustomPartFields{m_name, m_capacity, m_pageSize, m_addressType}.Show(form);
  for (int i = 0; i < 6; ++i) m_instructions[i]->setText(Text(form.instructions[i]));
  const bool flashBlocked = m_flash->blockSignals(true);
  const bool quadBlocked = m_dualQuad->blockSignals(true);
  m_flash->setChecked(form.flash);
  m_dualQuad->setChecked(form.dualQuad);
  m_flash->blockSignals(flashBlocked);
  m_dualQuad->blockSignals(quadBlocked);
  for (int i = 0; i < 4; ++i) m_eraseOpcodes[i]->setText(Text(form.eraseOpcodes[i]));
  for (int i = 0; i < 3; ++i) m_eraseSizes[i]->setCurrentIndex(form.eraseSizeIndex[i]);
  for (int i = 0; i < 4; ++i) {
    m_dualQuadOpcodes[i]->setText(Text(form.dualQuadOpcodes[i]));
    m_dummyCounts[i]->setText(Text(form.dummyCounts[i]));
  }
  m_enableMethod->setCurrentIndex(form.enableMethod);
  m_disableMethod->setCurrentIndex(form.disableMethod);
  m_writeMethod[0]->setChecked(form.writeMethod.aaiWordProgram);
  m_writeMethod[1]->setChecked(form.writeMethod.ewsrBeforeWrsr);
  m_writeMethod[2]->setChecked(form.writeMethod.protectedAtPowerUp);
  m_writeMethod[3]->setChecked(form.writeMethod.blocksLockedAtPowerUp);
  m_keptWriteMethod = form.keptWriteMethod;
  for (int i = 0; i < 2; ++i) {
    m_enableOperands[i]->setText(Text(form.enableOperands[i]));
    m_disableOperands[i]->setText(Text(form.disableOperands[i]));
  }
  ApplyEnabling();
}

void CSPICustomDlg::ApplyEnabling() {
  const SpiCustomEnabling enabling = SpiCustomEnablingOf(ReadForm());
  m_eraseGroup->setEnabled(enabling.eraseGroup);
  m_dualQuadGroup->setEnabled(enabling.dualQuadGroup);
  m_writeMethodGroup->setEnabled(enabling.writeMethodGroup);
  m_enableOperands[0]->setEnabled(enabling.enableOperand1);
  m_enableOperands[1]->setEnabled(enabling.enableOperand2);
  m_disableOperands[0]->setEnabled(enabling.disableOperand1);
  m_disableOperands[1]->setEnabled(enabling.disableOperand2);
}

void CSPICustomDlg::RefillNames(const std::string& name) {
  RefillNameField(m_name, m_model.Entries(), name);
}

void CSPICustomDlg::CapacityChosen() {
  SpiCustomForm form = ReadForm();
  SpiCustomModel::CapacityChanged(&form);
  ShowForm(form);
}

void CSPICustomDlg::EntryChosen(int index) {
  SpiCustomForm form = ReadForm();
  m_model.ShowEntry(index, &form);
  ShowForm(form);
}

void CSPICustomDlg::Save() {
  SpiCustomForm form = ReadForm();
  if (m_model.Save(&form)) RefillNames(form.name);
}

void CSPICustomDlg::Delete() {
  SpiCustomForm form = ReadForm();
  if (m_model.Delete(&form)) RefillNames(form.name);
}

void CSPICustomDlg::accept() {
  if (m_model.Accept(ReadForm(), &m_state)) QDialog::accept();
}

}  // namespace chipwright
