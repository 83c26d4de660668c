// SPDX-License-Identifier: MIT
#include "platform/Language.h"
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
#include <QLineEdit>
#include <QValidator>

#include <algorithm>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"
#include "model/DeviceDatabase.h"

namespace chipwright {

namespace {

// The voltage radios with their codes, in the dialog's order.
constexpr int kVoltageCodes[4] = {2, 4, 16, 32};
constexpr int kVoltageIds[4] = {1017, 1018, 1104, 1105};
constexpr const char* kVoltageTexts[4] = {"3.3V", "5V", "1.8V", "2.5V"};

}  // namespace

// A number field with spin buttons. Whatever is typed stays as typed, also a number outside
// the range: OK brings it into range, as the dialog's note says (a spin box of its own would
// refuse the digit that goes beyond its maximum and put back its old value for one below its
// minimum). The buttons step within the range and write thousands separators.
class NumberSpinField : public QAbstractSpinBox {
 public:
  NumberSpinField(int id, bool digitsOnly, QWidget* parent)
      : QAbstractSpinBox(parent), m_digitsOnly(digitsOnly) {
    Named(this, id);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00,000,000")) + 24);
  }
  void SetRange(NumberRange range) {
    m_range = range;
    update();
  }
  void SetText(const std::string& text) { lineEdit()->setText(Text(text)); }

  QValidator::State validate(QString& input, int&) const override {
    if (!m_digitsOnly) return QValidator::Acceptable;
    for (QChar c : input)
      if (!c.isDigit() && c != QLatin1Char(',')) return QValidator::Invalid;
    return QValidator::Acceptable;
  }
  void fixup(QString&) const override {}
  void stepBy(int steps) override {
    const int from = std::clamp(ReadNumberField(Text(text())), m_range.minimum, m_range.maximum);
    const long long to = std::clamp<long long>(static_cast<long long>(from) + steps, m_range.minimum,
                                               m_range.maximum);
    SetText(FormatSpinNumber(static_cast<int>(to)));
    lineEdit()->selectAll();
  }

 protected:
  StepEnabled stepEnabled() const override {
    const int value = ReadNumberField(Text(text()));
    StepEnabled enabled = StepNone;
    if (value < m_range.maximum) enabled |= StepUpEnabled;
    if (value > m_range.minimum) enabled |= StepDownEnabled;
    return enabled;
  }

 private:
  bool m_digitsOnly;
  NumberRange m_range;
};

namespace {

void SetRange(NumberSpinField* field, NumberRange range) { field->SetRange(range); }

}  // namespace

CTarvikSettingDlg::CTarvikSettingDlg(const AdapterSettingValues& values, QWidget* parent)
    : QDialog(parent), m_values(values) {
  setObjectName(QStringLiteral("132"));
  setWindowTitle(QString::fromUtf8(platform::Tr(kAdapterSettingCaption)));

  auto* modelBox = new QGroupBox(tr("機器選択"), this);
  m_legacy = Named(new QRadioButton(QStringLiteral("KOR-TARVIK"), modelBox), 1078);
  m_tarvik2 = Named(new QRadioButton(QStringLiteral("KOR-TARVIK2"), modelBox), 1079);
  auto* modelLayout = new QHBoxLayout(modelBox);
  modelLayout->addWidget(m_legacy);
  modelLayout->addWidget(m_tarvik2);

  auto* i2cBox = new QGroupBox(QStringLiteral("I2C"), this);
  m_i2cLabel = Named(new QLabel(i2cBox), 1080);
  m_i2cFrequency = new NumberSpinField(1010, true, i2cBox);
  m_i2cInterval = new NumberSpinField(1012, true, i2cBox);
  m_i2cMode = MakeList(1083, {I2cModeName(0), I2cModeName(1), I2cModeName(2)}, i2cBox);
  auto* i2cGrid = new QGridLayout(i2cBox);
  i2cGrid->addWidget(m_i2cLabel, 0, 0);
  i2cGrid->addWidget(m_i2cFrequency, 0, 1);
  i2cGrid->addWidget(new QLabel(QString::fromUtf8(platform::Tr(kIntervalLabel)), i2cBox), 1, 0);
  i2cGrid->addWidget(m_i2cInterval, 1, 1);
  i2cGrid->addWidget(new QLabel(tr("通信モード:"), i2cBox), 2, 0);
  i2cGrid->addWidget(m_i2cMode, 2, 1);

  auto* spiBox = new QGroupBox(QStringLiteral("SPI"), this);
  m_spiLabel = Named(new QLabel(spiBox), 1086);
  m_spiFrequency = new NumberSpinField(1035, false, spiBox);
  m_spiInterval = new NumberSpinField(1037, false, spiBox);
  m_spiMode = MakeList(1087, {SpiModeName(0), SpiModeName(1), SpiModeName(2)}, spiBox);
  m_autoErase = Named(new QCheckBox(tr("書込み前に消去を実行する(自動消去)"), spiBox), 1019);
  auto* spiGrid = new QGridLayout(spiBox);
  spiGrid->addWidget(m_spiLabel, 0, 0);
  spiGrid->addWidget(m_spiFrequency, 0, 1);
  spiGrid->addWidget(new QLabel(QString::fromUtf8(platform::Tr(kIntervalLabel)), spiBox), 1, 0);
  spiGrid->addWidget(m_spiInterval, 1, 1);
  spiGrid->addWidget(new QLabel(tr("通信モード:"), spiBox), 2, 0);
  spiGrid->addWidget(m_spiMode, 2, 1);
  spiGrid->addWidget(m_autoErase, 3, 0, 1, 2);

  auto* voltageBox = new QGroupBox(tr("デバイス電源電圧"), this);
  auto* voltageLayout = new QHBoxLayout(voltageBox);
  auto* voltageGroup = new QButtonGroup(this);
  for (int i = 0; i < 4; ++i) {
    m_voltage[i] = Named(new QRadioButton(QString::fromUtf8(kVoltageTexts[i]), voltageBox), kVoltageIds[i]);
    voltageGroup->addButton(m_voltage[i]);
    voltageLayout->addWidget(m_voltage[i]);
  }
  m_supply = Named(new QCheckBox(tr("電源を供給する"), voltageBox), 1016);
  voltageLayout->addWidget(m_supply);

  auto* note = new QLabel(QString::fromUtf8(platform::Tr(kClampNote)), this);
  auto* buttons = new QDialogButtonBox(this);
  Named(buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole), 1)->setDefault(true);
  Named(buttons->addButton(tr("キャンセル"), QDialogButtonBox::RejectRole), 2);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(modelBox);
  layout->addWidget(i2cBox);
  layout->addWidget(spiBox);
  layout->addWidget(voltageBox);
  layout->addWidget(note);
  layout->addWidget(buttons);

  for (NumberSpinField* interval : {m_i2cInterval, m_spiInterval}) SetRange(interval, kIntervalRange);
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
  // The texts as the rules give them: "%d" at opening, a limit with separators.
  SetRange(m_i2cFrequency, form.i2cFrequencyRange);
  SetRange(m_spiFrequency, form.spiFrequencyRange);
  m_i2cFrequency->SetText(form.i2cFrequency);
  m_spiFrequency->SetText(form.spiFrequency);
  m_i2cInterval->SetText(form.i2cInterval);
  m_spiInterval->SetText(form.spiInterval);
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

void CTarvikSettingDlg::InstrumentClicked(Instrument instrument) {
  AdapterSettingForm form = ReadForm();
  SelectInstrument(&form, instrument);
  ShowForm(form);
}

void CTarvikSettingDlg::accept() {
  m_values = AcceptAdapterSettings(ReadForm(), m_values);
  QDialog::accept();
}

}  // namespace chipwright
