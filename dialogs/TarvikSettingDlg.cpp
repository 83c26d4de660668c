#include "dialogs/TarvikSettingDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"
#include "model/DeviceDatabase.h"

namespace chipwright {

namespace {

// The voltage radios with their codes, in the dialog's order.
constexpr int kVoltageCodes[4] = {2, 4, 16, 32};
constexpr int kVoltageIds[4] = {1017, 1018, 1104, 1105};
constexpr const char* kVoltageTexts[4] = {"3.3V", "5V", "1.8V", "2.5V"};

// A number field with its spin buttons; the spin writes thousands separators.
QSpinBox* NumberField(int id, QWidget* parent) {
  auto* field = Named(new QSpinBox(parent), id);
  field->setGroupSeparatorShown(true);
  // "," between thousands whatever the user's locale, as the fields are read on OK.
  QLocale locale = QLocale::c();
  locale.setNumberOptions(QLocale::DefaultNumberOptions);
  field->setLocale(locale);
  field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("00,000,000")) + 24);
  return field;
}

void SetRange(QSpinBox* field, NumberRange range) { field->setRange(range.minimum, range.maximum); }

}  // namespace

CTarvikSettingDlg::CTarvikSettingDlg(const AdapterSettingValues& values, QWidget* parent)
    : QDialog(parent), m_values(values) {
  setObjectName(QStringLiteral("132"));
  setWindowTitle(QString::fromUtf8(kAdapterSettingCaption));

  auto* modelBox = new QGroupBox(QString::fromUtf8("機器選択"), this);
  m_legacy = Named(new QRadioButton(QStringLiteral("KOR-TARVIK"), modelBox), 1078);
  m_tarvik2 = Named(new QRadioButton(QStringLiteral("KOR-TARVIK2"), modelBox), 1079);
  auto* modelLayout = new QHBoxLayout(modelBox);
  modelLayout->addWidget(m_legacy);
  modelLayout->addWidget(m_tarvik2);

  auto* i2cBox = new QGroupBox(QStringLiteral("I2C"), this);
  m_i2cLabel = Named(new QLabel(i2cBox), 1080);
  m_i2cFrequency = NumberField(1010, i2cBox);
  m_i2cInterval = NumberField(1012, i2cBox);
  m_i2cMode = MakeList(1083, {I2cModeName(0), I2cModeName(1), I2cModeName(2)}, i2cBox);
  auto* i2cGrid = new QGridLayout(i2cBox);
  i2cGrid->addWidget(m_i2cLabel, 0, 0);
  i2cGrid->addWidget(m_i2cFrequency, 0, 1);
  i2cGrid->addWidget(new QLabel(QString::fromUtf8(kIntervalLabel), i2cBox), 1, 0);
  i2cGrid->addWidget(m_i2cInterval, 1, 1);
  i2cGrid->addWidget(new QLabel(QString::fromUtf8("通信モード:"), i2cBox), 2, 0);
  i2cGrid->addWidget(m_i2cMode, 2, 1);

  auto* spiBox = new QGroupBox(QStringLiteral("SPI"), this);
  m_spiLabel = Named(new QLabel(spiBox), 1086);
  m_spiFrequency = NumberField(1035, spiBox);
  m_spiInterval = NumberField(1037, spiBox);
  m_spiMode = MakeList(1087, {SpiModeName(0), SpiModeName(1), SpiModeName(2)}, spiBox);
  m_autoErase = Named(new QCheckBox(QString::fromUtf8("書込み前に消去を実行する(自動消去)"), spiBox), 1019);
  auto* spiGrid = new QGridLayout(spiBox);
  spiGrid->addWidget(m_spiLabel, 0, 0);
  spiGrid->addWidget(m_spiFrequency, 0, 1);
  spiGrid->addWidget(new QLabel(QString::fromUtf8(kIntervalLabel), spiBox), 1, 0);
  spiGrid->addWidget(m_spiInterval, 1, 1);
  spiGrid->addWidget(new QLabel(QString::fromUtf8("通信モード:"), spiBox), 2, 0);
  spiGrid->addWidget(m_spiMode, 2, 1);
  spiGrid->addWidget(m_autoErase, 3, 0, 1, 2);

  auto* voltageBox = new QGroupBox(QString::fromUtf8("デバイス電源電圧"), this);
  auto* voltageLayout = new QHBoxLayout(voltageBox);
  auto* voltageGroup = new QButtonGroup(this);
  for (int i = 0; i < 4; ++i) {
    m_voltage[i] = Named(new QRadioButton(QString::fromUtf8(kVoltageTexts[i]), voltageBox), kVoltageIds[i]);
    voltageGroup->addButton(m_voltage[i]);
    voltageLayout->addWidget(m_voltage[i]);
  }
  m_supply = Named(new QCheckBox(QString::fromUtf8("電源を供給する"), voltageBox), 1016);
  voltageLayout->addWidget(m_supply);

  auto* note = new QLabel(QString::fromUtf8(kClampNote), this);
  auto* buttons = new QDialogButtonBox(this);
  Named(buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole), 1)->setDefault(true);
  Named(buttons->addButton(QString::fromUtf8("キャンセル"), QDialogButtonBox::RejectRole), 2);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(modelBox);
  layout->addWidget(i2cBox);
  layout->addWidget(spiBox);
  layout->addWidget(voltageBox);
  layout->addWidget(note);
  layout->addWidget(buttons);

  for (QSpinBox* interval : {m_i2cInterval, m_spiInterval}) SetRange(interval, kIntervalRange);
  ShowForm(OpenAdapterSettings(values));

  connect(m_legacy, &QRadioButton::clicked, this, [this] { InstrumentClicked(kInstrumentTarvik); });
  connect(m_tarvik2, &QRadioButton::clicked, this, [this] { InstrumentClicked(kInstrumentTarvik2); });
  connect(buttons, &QDialogButtonBox::accepted, this, &CTarvikSettingDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CTarvikSettingDlg::reject);
}

AdapterSettingForm CTarvikSettingDlg::ReadForm() const {
  AdapterSettingForm form = m_form;
  form.instrument = m_legacy->isChecked() ? kInstrumentTarvik : kInstrumentTarvik2;
  form.i2cFrequency = Text(m_i2cFrequency->text());
  form.i2cInterval = Text(m_i2cInterval->text());
  form.spiFrequency = Text(m_spiFrequency->text());
  form.spiInterval = Text(m_spiInterval->text());
  form.i2cMode = m_i2cMode->currentIndex();
  form.spiMode = m_spiMode->currentIndex();
  for (int i = 0; i < 4; ++i)
    if (m_voltage[i]->isChecked()) form.powerLevel = kVoltageCodes[i];
  form.autoErase = m_autoErase->isChecked();
  form.supplyTicked = m_supply->isChecked();
  return form;
}

void CTarvikSettingDlg::ShowForm(const AdapterSettingForm& form) {
  m_form = form;
  (form.instrument == kInstrumentTarvik ? m_legacy : m_tarvik2)->setChecked(true);
  m_i2cLabel->setText(QString::fromUtf8(form.i2cFrequencyLabel));
  m_spiLabel->setText(QString::fromUtf8(form.spiFrequencyLabel));
  // The spin's range first, so that the number shown is the one the rules gave.
  SetRange(m_i2cFrequency, form.i2cFrequencyRange);
  SetRange(m_spiFrequency, form.spiFrequencyRange);
  m_i2cFrequency->setValue(ReadNumberField(form.i2cFrequency));
  m_spiFrequency->setValue(ReadNumberField(form.spiFrequency));
  m_i2cInterval->setValue(ReadNumberField(form.i2cInterval));
  m_spiInterval->setValue(ReadNumberField(form.spiInterval));
  m_i2cMode->setCurrentIndex(form.i2cMode);
  m_spiMode->setCurrentIndex(form.spiMode);
  m_i2cMode->setEnabled(form.modeListsEnabled);
  m_spiMode->setEnabled(form.modeListsEnabled);
  for (int i = 0; i < 4; ++i) {
    m_voltage[i]->setChecked(kVoltageCodes[i] == form.powerLevel);
    if (kVoltageCodes[i] == 16 || kVoltageCodes[i] == 32) m_voltage[i]->setEnabled(form.lowVoltagesEnabled);
  }
  m_autoErase->setChecked(form.autoErase);
  m_supply->setChecked(form.supplyTicked);
  m_supply->setEnabled(form.supplyEnabled);
}

void CTarvikSettingDlg::InstrumentClicked(int instrument) {
  AdapterSettingForm form = ReadForm();
  SelectInstrument(&form, instrument);
  ShowForm(form);
}

void CTarvikSettingDlg::accept() {
  m_values = AcceptAdapterSettings(ReadForm(), m_values);
  QDialog::accept();
}

}  // namespace chipwright
