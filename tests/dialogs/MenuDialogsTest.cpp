// SPDX-License-Identifier: MIT
// The menu commands' dialogs as a user drives them: controls found by their ids, typed into
// and clicked, with the messages answered through the recording user interface.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QAbstractSpinBox>
#include <QTimer>
#include <QtTest>

#include "dialogs/I2cCustomDlg.h"
#include "dialogs/SelDeviceDlg.h"
#include "dialogs/SpiCustomDlg.h"
#include "dialogs/TarvikSettingDlg.h"
#include "dialogs/VersionDlg.h"
#include "platform/ProfileFile.h"
#include "tests/support/RecordingUserInterface.h"
#include "tests/support/TempFolder.h"

using chipwright::test_support::RecordingUserInterface;
using chipwright::test_support::TempFolder;

namespace chipwright {

namespace {

template <typename Widget>
Widget* Control(QWidget* dialog, int id) {
  Widget* widget = dialog->findChild<Widget*>(QString::number(id));
  if (!widget) qFatal("no control %d", id);
  return widget;
}

DeviceDatabase SmallDatabase() {
  DeviceDatabase database;
  database.LoadFrom(platform::ProfileFile::FromText(
      "[Version]\nVersion=200\n"
      "[I2C_Device]\nManufacturer01=Microchip\nManufacturer02=Nobody\nManufacturer03=ST\n"
      "Device01_001=24LC02B, A0h, 8, 256, 1, 8\nDevice01_002=24LC256, A0h, 8, 32768, 2, 64\n"
      "Device03_001=M24C02, A0h, 8, 256, 1, 16\nDevice03_002=M24256, A0h, 8, 32768, 2, 64\n"));
  return database;
}

// Runs the dialog modally and lets act drive it once it is shown; returns exec()'s result.
int RunModal(QDialog& dialog, const std::function<void()>& act) {
  QTimer::singleShot(0, &dialog, act);
  return dialog.exec();
}

}  // namespace

class MenuDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void selectionEndsAtOnceForTheCustomEntry() {
    const DeviceDatabase database = SmallDatabase();
    RecordingUserInterface ui;
    CSelDeviceDlg dialog(database, kInterfaceI2c, kI2cSelectionTitle, 0, 1, ui);
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("EEPROM I2Cデバイス選択"));
    auto* manufacturers = Control<QComboBox>(&dialog, 1008);
    QCOMPARE(manufacturers->count(), 4);
    QCOMPARE(manufacturers->itemText(3), QStringLiteral("(Custom parameters)"));
    QCOMPARE(Control<QComboBox>(&dialog, 1009)->currentText(), QStringLiteral("24LC256"));
    const int result = RunModal(dialog, [&] {
      manufacturers->setCurrentIndex(3);
      emit manufacturers->activated(3);
    });
    QCOMPARE(result, kSelectionCustom);
    QVERIFY(ui.messages.empty());
  }

  void selectionWithoutAPartAsksForOne() {
    const DeviceDatabase database = SmallDatabase();
    RecordingUserInterface ui;
    CSelDeviceDlg dialog(database, kInterfaceI2c, kI2cSelectionTitle, 1, 0, ui);
    QCOMPARE(Control<QComboBox>(&dialog, 1009)->count(), 0);
    const int result = RunModal(dialog, [&] {
      Control<QPushButton>(&dialog, 1)->click();
      QCOMPARE(ui.messages.size(), size_t(1));
      QCOMPARE(QString::fromStdString(ui.messages[0].text),
               QString::fromUtf8("デバイスの型番を選択してください。"));
      QVERIFY(dialog.isVisible());
      Control<QPushButton>(&dialog, 2)->click();
    });
    QCOMPARE(result, kSelectionCancelled);
  }

  void theFilterHandsBackDatabaseIndices() {
    const DeviceDatabase database = SmallDatabase();
    RecordingUserInterface ui;
    CSelDeviceDlg dialog(database, kInterfaceI2c, kI2cSelectionTitle, 0, 0, ui);
    const int result = RunModal(dialog, [&] {
      QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("filter")), "m24256");
      QCOMPARE(Control<QComboBox>(&dialog, 1008)->currentText(), QStringLiteral("ST"));
      QCOMPARE(Control<QComboBox>(&dialog, 1009)->count(), 1);
      Control<QPushButton>(&dialog, 1)->click();
    });
    QCOMPARE(result, kSelectionChosen);
    QCOMPARE(dialog.chosenManufacturer(), 2);
    QCOMPARE(dialog.chosenPart(), 1);
  }

  void spiCustomDialogFollowsItsEnablingRulesAndSaves() {
    TempFolder folder;
    ProgramState state;
    state.m_settingsPath = folder.File("Chipwright.ini");
    RecordingUserInterface ui;
    CSPICustomDlg dialog(state, ui);
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("SPI EEPROM カスタム設定"));
    QCOMPARE(Control<QLineEdit>(&dialog, 1059)->text(), QStringLiteral("00h"));
    QVERIFY(!Control<QLineEdit>(&dialog, 1109)->isEnabled());
    QVERIFY(!Control<QComboBox>(&dialog, 1088)->isEnabled());
    QCOMPARE(Control<QComboBox>(&dialog, 1061)->count(), 4);  // 16 bytes: 2 … 16
    QVERIFY(!dialog.findChild<QCheckBox*>(QStringLiteral("writeMethodEwsr"))->isEnabled());

    Control<QCheckBox>(&dialog, 1101)->click();
    QVERIFY(Control<QLineEdit>(&dialog, 1109)->isEnabled());
    QVERIFY(Control<QComboBox>(&dialog, 1064)->isEnabled());
    Control<QCheckBox>(&dialog, 1091)->click();
    QVERIFY(Control<QComboBox>(&dialog, 1088)->isEnabled());
    QVERIFY2(!Control<QLineEdit>(&dialog, 1090)->isEnabled(), "method 0 uses no operand");
    auto* enable = Control<QComboBox>(&dialog, 1088);
    enable->setCurrentIndex(2);
    emit enable->activated(2);
    QVERIFY(Control<QLineEdit>(&dialog, 1090)->isEnabled());
    QVERIFY(Control<QLineEdit>(&dialog, 1049)->isEnabled());

    auto* read = Control<QLineEdit>(&dialog, 1059);
    read->clear();
    QTest::keyClicks(read, "0bxh9");
    QCOMPARE(read->text(), QStringLiteral("0Bh"));

    // The write method's boxes, for Flash parts only.
    auto* ewsr = dialog.findChild<QCheckBox*>(QStringLiteral("writeMethodEwsr"));
    QVERIFY(ewsr);
    QVERIFY(ewsr->isEnabled());
    ewsr->click();

    Control<QComboBox>(&dialog, 1066)->setEditText(QStringLiteral("Mine"));
    Control<QPushButton>(&dialog, 1068)->click();
    platform::ProfileFile file;
    QVERIFY(file.Load(state.m_settingsPath));
    QCOMPARE(QString::fromStdString(file.GetString("SPICustomDevice", "Device001_WriteMethod", "")),
             QStringLiteral("EWSR"));
    QCOMPARE(QString::fromStdString(file.GetString("SPICustomDevice", "Device001_Inst", "")),
             QStringLiteral("0Bh, 00h, 00h, 00h, 00h, 00h,"));
    QCOMPARE(QString::fromStdString(file.GetString("SPICustomDevice", "Device001_Type", "")),
             QStringLiteral("1"));
    QCOMPARE(Control<QComboBox>(&dialog, 1066)->count(), 1);

    const int result = RunModal(dialog, [&] { Control<QPushButton>(&dialog, 1)->click(); });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(QString::fromStdString(state.m_customSpiDevice.name), QStringLiteral("Mine"));
    QCOMPARE(state.m_customSpiInstructions.read, uint8_t(0x0B));
    QCOMPARE(state.m_customSpiDevice.eraseSetIndex, 1);
    QVERIFY(state.m_customSpiDevice.ewsrBeforeWrsr);
  }

  // "a0" without "h" is decimal: the field says 00h as soon as it is left, and that is what
  // the settings file and the part get; "a0h" stays A0h.
  void i2cDeviceAddressFieldShowsWhatIsKept() {
    TempFolder folder;
    ProgramState state;
    state.m_settingsPath = folder.File("Chipwright.ini");
    RecordingUserInterface ui;
    CI2CCustomDlg dialog(state, ui);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* address = Control<QLineEdit>(&dialog, 1050);
    address->setFocus();
    address->clear();
    QTest::keyClicks(address, "a0");
    QCOMPARE(address->text(), QStringLiteral("A0"));
    Control<QComboBox>(&dialog, 1069)->setFocus();
    QCOMPARE(address->text(), QStringLiteral("00h"));
    Control<QComboBox>(&dialog, 1069)->setEditText(QStringLiteral("Mine"));
    address->setText(QStringLiteral("A0"));  // set without leaving the field, then saved
    Control<QPushButton>(&dialog, 1003)->click();
    QCOMPARE(address->text(), QStringLiteral("00h"));
    platform::ProfileFile file;
    QVERIFY(file.Load(state.m_settingsPath));
    QCOMPARE(QString::fromStdString(file.GetString("I2CCustomDevice", "Device001_DeviceAddress", "")),
             QStringLiteral("00h"));
    address->setText(QStringLiteral("a0h"));
    const int result = RunModal(dialog, [&] { Control<QPushButton>(&dialog, 1)->click(); });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(address->text(), QStringLiteral("A0h"));
    QCOMPARE(state.m_customI2cDevice.deviceAddress, 0xA0);
  }

  void i2cCustomDialogOpensWithItsDefaults() {
    TempFolder folder;
    ProgramState state;
    state.m_settingsPath = folder.File("Chipwright.ini");
    RecordingUserInterface ui;
    CI2CCustomDlg dialog(state, ui);
    QCOMPARE(Control<QLineEdit>(&dialog, 1050)->text(), QStringLiteral("A0h"));
    QCOMPARE(Control<QComboBox>(&dialog, 1071)->currentText(), QStringLiteral("2 byte"));
    QCOMPARE(Control<QComboBox>(&dialog, 1062)->count(), 7);
    const int result = RunModal(dialog, [&] {
      Control<QPushButton>(&dialog, 1)->click();  // no name yet: stays open
      QVERIFY(dialog.isVisible());
      Control<QComboBox>(&dialog, 1069)->setEditText(QStringLiteral("24C02"));
      Control<QPushButton>(&dialog, 1)->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(QString::fromStdString(ui.messages.at(0).text), QString::fromUtf8("カスタム名を入力してください。"));
    QCOMPARE(state.m_customI2cDevice.deviceAddress, 0xA0);
    QCOMPARE(state.m_customI2cDevice.memorySize, 16);
  }

  void adapterSettingsSwitchModelsAndClamp() {
    AdapterSettingValues values;
    values.Instrument = kInstrumentTarvik2;
    values.adapter.SPI_Freq = 30000;
    values.adapter.PowerLevel = 16;
    values.TarvikPowerCtrl = 1;
    CTarvikSettingDlg dialog(values);
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("KOR-TARVIK I2C/SPI 設定"));
    QVERIFY(Control<QRadioButton>(&dialog, 1104)->isChecked());
    Control<QRadioButton>(&dialog, 1078)->click();
    QCOMPARE(Control<QAbstractSpinBox>(&dialog, 1035)->text(), QStringLiteral("12,000"));
    QVERIFY(Control<QRadioButton>(&dialog, 1017)->isChecked());
    QVERIFY(!Control<QRadioButton>(&dialog, 1104)->isEnabled());
    QVERIFY(!Control<QComboBox>(&dialog, 1087)->isEnabled());
    QCOMPARE(Control<QLabel>(&dialog, 1080)->text(), QString::fromUtf8("周波数 (47～1000 KHz):"));
    Control<QRadioButton>(&dialog, 1079)->click();
    QCOMPARE(Control<QAbstractSpinBox>(&dialog, 1035)->text(), QStringLiteral("12,000"));
    const int result = RunModal(dialog, [&] { Control<QPushButton>(&dialog, 1)->click(); });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.values().adapter.SPI_Freq, 12000);
    QCOMPARE(dialog.values().adapter.PowerLevel, 2);
    QCOMPARE(dialog.values().Instrument, kInstrumentTarvik2);
  }

  // Numbers typed out of range stay as typed until OK brings them into range; the fields
  // open as "%d".
  void adapterSettingsTakeTypedNumbersAndClampThemOnOk() {
    struct Case {
      Instrument instrument;
      int id;
      const char* typed;
      int AdapterSettings::*member;
      int expected;
    } cases[] = {
        {kInstrumentTarvik2, 1010, "9000", &AdapterSettings::I2C_Freq, 5000},
        {kInstrumentTarvik2, 1010, "0", &AdapterSettings::I2C_Freq, 1},
        {kInstrumentTarvik, 1010, "10", &AdapterSettings::I2C_Freq, 47},
        {kInstrumentTarvik2, 1035, "99999", &AdapterSettings::SPI_Freq, 50000},
        {kInstrumentTarvik, 1035, "99999", &AdapterSettings::SPI_Freq, 12000},
        {kInstrumentTarvik2, 1035, "0", &AdapterSettings::SPI_Freq, 1},
        {kInstrumentTarvik2, 1035, "3,300", &AdapterSettings::SPI_Freq, 3300},
        {kInstrumentTarvik2, 1012, "70000", &AdapterSettings::I2C_Interval, 65535},
        {kInstrumentTarvik2, 1037, "123456", &AdapterSettings::SPI_Interval, 65535},
    };
    for (const Case& c : cases) {
      AdapterSettingValues values;
      values.Instrument = c.instrument;
      values.adapter.SPI_Freq = 2000;
      values.adapter.I2C_Freq = 400;
      values.TarvikPowerCtrl = 1;
      CTarvikSettingDlg dialog(values);
      QCOMPARE(Control<QAbstractSpinBox>(&dialog, 1035)->text(), QStringLiteral("2000"));
      QCOMPARE(Control<QAbstractSpinBox>(&dialog, 1010)->text(), QStringLiteral("400"));
      auto* field = Control<QAbstractSpinBox>(&dialog, c.id);
      auto* edit = field->findChild<QLineEdit*>();
      dialog.show();
      field->setFocus();
      edit->selectAll();
      QTest::keyClicks(edit, QString::fromUtf8(c.typed));
      QCOMPARE(field->text(), QString::fromUtf8(c.typed));
      // Leaving the field keeps the text too.
      Control<QPushButton>(&dialog, 2)->setFocus();
      QCOMPARE(field->text(), QString::fromUtf8(c.typed));
      const int result = RunModal(dialog, [&] { Control<QPushButton>(&dialog, 1)->click(); });
      QCOMPARE(result, int(QDialog::Accepted));
      QCOMPARE(dialog.values().adapter.*c.member, c.expected);
    }
  }

  // The spin buttons step within the model's range and write thousands separators.
  void adapterSettingsSpinStepsWithinTheRange() {
    AdapterSettingValues values;
    values.Instrument = kInstrumentTarvik2;
    values.adapter.SPI_Freq = 49999;
    CTarvikSettingDlg dialog(values);
    auto* field = Control<QAbstractSpinBox>(&dialog, 1035);
    field->stepBy(1);
    QCOMPARE(field->text(), QStringLiteral("50,000"));
    field->stepBy(1);
    QCOMPARE(field->text(), QStringLiteral("50,000"));
    field->stepBy(-2);
    QCOMPARE(field->text(), QStringLiteral("49,998"));
  }

  // With CHIPWRIGHT_SCREENSHOTS=FOLDER, each dialog is saved there as a picture to look at.
  void screenshots() {
    const QByteArray folder = qgetenv("CHIPWRIGHT_SCREENSHOTS");
    if (folder.isEmpty()) QSKIP("CHIPWRIGHT_SCREENSHOTS not set");
    TempFolder settings;
    ProgramState state;
    state.m_settingsPath = settings.File("Chipwright.ini");
    RecordingUserInterface ui;
    const DeviceDatabase database = SmallDatabase();
    AdapterSettingValues values;
    values.TarvikPowerCtrl = 1;
    VersionTexts texts{"EEPROMライタープログラム", "Chipwright Version 1.2.0.0", "Copyright (C) Chipwright",
                       "libtarvikapi.so Version 1.2.0.0\nlibKORTARVIK2.so Version 1.2.0.0"};
    CSelDeviceDlg select(database, kInterfaceI2c, kI2cSelectionTitle, 0, 1, ui);
    CSPICustomDlg spi(state, ui);
    Control<QCheckBox>(&spi, 1101)->click();
    CI2CCustomDlg i2c(state, ui);
    CTarvikSettingDlg adapter(values);
    CVersionDlg version(texts);
    const std::pair<QDialog*, const char*> shots[] = {{&select, "select"}, {&spi, "spi-custom"},
                                                      {&i2c, "i2c-custom"}, {&adapter, "adapter-settings"},
                                                      {&version, "version"}};
    for (const auto& [dialog, name] : shots) {
      dialog->show();
      QCoreApplication::processEvents();
      QVERIFY(dialog->grab().save(QString::fromUtf8(folder) + "/" + name + ".png"));
      dialog->hide();
    }
  }

  void versionBoxShowsItsTexts() {
    VersionTexts texts{"EEPROMライタープログラム", "Chipwright Version 1.2.0.0", "(c) test",
                       "libtarvikapi.so : 見つかりません\nlibKORTARVIK2.so Version 1.2.0.0"};
    CVersionDlg dialog(texts);
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("Chipwright バージョン情報"));
    QCOMPARE(Control<QLabel>(&dialog, 1076)->text(), QStringLiteral("Chipwright Version 1.2.0.0"));
    QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("libraries"))->text().contains("libKORTARVIK2.so"));
  }
};

}  // namespace chipwright

QTEST_MAIN(chipwright::MenuDialogsTest)
#include "MenuDialogsTest.moc"
