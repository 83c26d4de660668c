// SPDX-License-Identifier: MIT
#include "dialogs/SectorEraseDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"
#include "dialogs/DialogPrompts.h"

namespace chipwright {

namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// A button of the dialog that Enter never presses (OK is its default button).
QPushButton* Button(const QString& caption, const char* id, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(id));
  button->setAutoDefault(false);
  return button;
}

// The list of the setting's ranges, in a fixed-pitch font so that its columns line up, wide
// enough for the widest line and high enough for twelve of them.
QListWidget* MakeRangeList(QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QStringLiteral("1113"));
  QFont listFont(Utf8("ＭＳ ゴシック"));
  listFont.setFamilies({Utf8("ＭＳ ゴシック"), QStringLiteral("Noto Sans Mono CJK JP"),
                        QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
  listFont.setStyleHint(QFont::TypeWriter);
  listFont.setFixedPitch(true);
  listFont.setPixelSize(12);
  list->setFont(listFont);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setMinimumWidth(QFontMetrics(listFont).horizontalAdvance(
                            QStringLiteral("00000000h - 00000000h |   16384 KB")) +
                        40);
  list->setMinimumHeight(12 * 16);
  return list;
}

}  // namespace

CSectorEraseDlg::CSectorEraseDlg(const std::string& sectorFilePath, int settingIndex,
                                 QWidget* parent, UserInterface* boxes)
    : QDialog(parent) {
  setObjectName(QStringLiteral("149"));
  if (!boxes) {
    m_ownBoxes = MakeQtMessageBoxes(this);
    boxes = m_ownBoxes.get();
  }
  m_editor = std::make_unique<SectorEditor>(sectorFilePath, settingIndex, *boxes);

  m_names = new QComboBox(this);
  m_names->setObjectName(QStringLiteral("1108"));
  m_names->setEditable(true);
  m_names->setInsertPolicy(QComboBox::NoInsert);
  m_names->setCompleter(nullptr);
  m_names->setMinimumContentsLength(24);
  auto* saveButton = Button(tr("保存"), "1005", this);
  auto* deleteButton = Button(tr("削除"), "1006", this);

  m_sizes = new QComboBox(this);
  m_sizes->setObjectName(QStringLiteral("1118"));
  for (uint32_t sizeKb : kSectorSizesKb) {
    m_sizes->addItem(QString::fromStdString(SectorSizeText(sizeKb)), sizeKb);
  }

  m_start = MakeHexByteField(1039, this, kSectorAddressChars);
  m_end = MakeHexByteField(1040, this, kSectorAddressChars);
  m_start->installEventFilter(this);

  auto* addButton = Button(Utf8("↓"), "1114", this);
  auto* takeButton = Button(Utf8("↑"), "1003", this);
  m_list = MakeRangeList(this);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(tr("キャンセル"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("2"));

  // Layout: name row on top, then the group with size, address range and the list.
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel(tr("設定名:"), this));
  nameRow->addWidget(m_names, 1);
  nameRow->addWidget(saveButton);
  nameRow->addWidget(deleteButton);

  auto* group = new QGroupBox(tr("セクタ設定"), this);
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel(tr("セクタサイズ:"), group), 0, 0);
  grid->addWidget(m_sizes, 0, 1, 1, 3, Qt::AlignLeft);
  grid->addWidget(new QLabel(tr("アドレス範囲:"), group), 1, 0);
  grid->addWidget(m_start, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("-"), group), 1, 2);
  grid->addWidget(m_end, 1, 3);
  auto* moveRow = new QHBoxLayout;
  moveRow->addStretch(1);
  moveRow->addWidget(addButton);
  moveRow->addWidget(takeButton);
  moveRow->addStretch(1);
  grid->addLayout(moveRow, 2, 0, 1, 4);
  grid->addWidget(m_list, 3, 0, 1, 4);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(nameRow);
  layout->addWidget(group, 1);
  layout->addWidget(buttons);

  connect(m_names, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (m_showing || index < 0) return;
    m_editor->LoadSetting(index);
    ShowState();
  });
  connect(m_sizes, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!m_showing) m_editor->SetSizeIndex(index);
  });
  connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!m_showing) m_editor->SetListIndex(row);
  });
  connect(addButton, &QPushButton::clicked, this, &CSectorEraseDlg::AddRange);
  connect(takeButton, &QPushButton::clicked, this, &CSectorEraseDlg::TakeRange);
  connect(saveButton, &QPushButton::clicked, this, &CSectorEraseDlg::Save);
  connect(deleteButton, &QPushButton::clicked, this, &CSectorEraseDlg::Delete);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  {
    QSignalBlocker blockNames(m_names);
    for (const std::string& name : m_editor->Names())
      m_names->addItem(QString::fromStdString(name));
  }
  ShowState();
}

CSectorEraseDlg::~CSectorEraseDlg() = default;

void CSectorEraseDlg::ShowRanges() {
  m_list->clear();
  for (const std::string& line : m_editor->RangeLines())
    m_list->addItem(QString::fromStdString(line));
  m_list->setCurrentRow(m_editor->ListIndex());
}

void CSectorEraseDlg::ShowState() {
  m_showing = true;
  if (m_names->count() != static_cast<int>(m_editor->Names().size())) {
    m_names->clear();
    for (const std::string& name : m_editor->Names())
      m_names->addItem(QString::fromStdString(name));
  } else {
    for (int i = 0; i < m_names->count(); ++i)
      m_names->setItemText(i,
                           QString::fromStdString(m_editor->Names()[static_cast<std::size_t>(i)]));
  }
  if (m_editor->SelectedName() >= 0) {
    m_names->setCurrentIndex(m_editor->SelectedName());
  } else {
    m_names->setCurrentIndex(-1);
  }
  m_sizes->setCurrentIndex(m_editor->SizeIndex());
  ShowRanges();
  m_start->setText(QString::fromStdString(m_editor->startText));
  m_end->setText(QString::fromStdString(m_editor->endText));
  setWindowTitle(QString::fromStdString(m_editor->Caption()));
  m_showing = false;
}

void CSectorEraseDlg::TakeFields() {
  m_editor->startText = m_start->text().toStdString();
  m_editor->endText = m_end->text().toStdString();
  m_editor->SetListIndex(m_list->currentRow());
}

bool CSectorEraseDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_start && event->type() == QEvent::FocusOut) {
    TakeFields();
    m_editor->LeaveStartField();
    m_end->setText(QString::fromStdString(m_editor->endText));
  }
  return QDialog::eventFilter(watched, event);
}

void CSectorEraseDlg::AddRange() {
  TakeFields();
  if (!m_editor->AddRange()) return;
  ShowState();
  m_start->setFocus();
}

void CSectorEraseDlg::TakeRange() {
  TakeFields();
  if (m_editor->ListIndex() < 0) return;
  m_editor->TakeRange();
  ShowState();
}

void CSectorEraseDlg::Save() {
  TakeFields();
  std::string name = m_names->currentText().toStdString();
  m_editor->Save(name);
  QString typed = m_names->currentText();
  ShowState();
  m_names->setEditText(typed.trimmed());
}

void CSectorEraseDlg::Delete() {
  TakeFields();
  m_editor->Delete(m_names->currentText().toStdString());
  ShowState();
}

SectorRangeSource::Choice SectorEraseDialogSource::ChooseRanges(std::vector<SectorRange>* ranges) {
  CSectorEraseDlg dialog(m_path, m_settingIndex, m_parent, m_boxes);
  if (dialog.exec() != QDialog::Accepted) return Choice::kCancel;
  m_settingIndex = dialog.SettingIndex();
  *ranges = dialog.Ranges();
  return Choice::kOk;
}

}  // namespace chipwright
