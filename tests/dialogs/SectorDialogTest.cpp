// SPDX-License-Identifier: MIT
// The sector erase dialog driven through its widgets: typing into the address fields,
// leaving the start field, the arrow buttons, saving and loading a named setting, and what
// the erase flow receives on OK and on Cancel.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "dialogs/SectorEraseDlg.h"
#include "tests/support/RecordingUserInterface.h"
#include "tests/support/TempFolder.h"

using chipwright::CSectorBox;
using chipwright::CSectorEraseDlg;
using chipwright::SectorEraseDialogSource;
using chipwright::SectorRange;
using chipwright::SectorRangeSource;
using chipwright::test_support::RecordingUserInterface;
using chipwright::test_support::TempFolder;

class SectorDialogTest : public QObject {
  Q_OBJECT

 private:
  template <typename T>
  static T* Child(QWidget* dialog, const char* id) {
    T* child = dialog->findChild<T*>(QString::fromLatin1(id));
    if (!child) qFatal("no control %s", id);
    return child;
  }
  static QStringList Lines(QWidget* dialog) {
    QStringList lines;
    auto* list = Child<QListWidget>(dialog, "1113");
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
  }

 private slots:
  void buildsTheListFromTheFields() {
    TempFolder folder;
    RecordingUserInterface boxes;
    CSectorEraseDlg dialog(folder.File("EEPROMSector.xml"), 0, nullptr, &boxes);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("セクタ設定"));
    auto* sizes = Child<QComboBox>(&dialog, "1118");
    QCOMPARE(sizes->count(), 6);
    QCOMPARE(sizes->itemText(0), QStringLiteral("2 KB"));
    QCOMPARE(sizes->itemText(5), QStringLiteral("64 KB"));
    QCOMPARE(sizes->currentText(), QStringLiteral("4 KB"));

    auto* start = Child<QLineEdit>(&dialog, "1039");
    auto* end = Child<QLineEdit>(&dialog, "1040");
    start->setFocus();
    QTest::keyClicks(start, "1x1z0;0h");
    QCOMPARE(start->text(), QStringLiteral("1100h"));
    end->setFocus();  // leaving the start field
    QCOMPARE(end->text(), QStringLiteral("1FFFh"));
    QTest::mouseClick(Child<QPushButton>(&dialog, "1114"), Qt::LeftButton);
    QCOMPARE(Lines(&dialog), QStringList{QStringLiteral("00001000h - 00001FFFh |       4 KB")});
    QCOMPARE(start->text(), QString());
    QCOMPARE(end->text(), QString());
    QVERIFY(start->hasFocus());
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("セクタ設定 *"));

    QTest::keyClicks(start, "abcdef0123");  // nine characters at most, upper-case
    QCOMPARE(start->text(), QStringLiteral("ABCDEF012"));
    start->clear();
    end->setFocus();
    start->setText(QStringLiteral("0"));
    end->setText(QStringLiteral("FFFh"));
    QTest::mouseClick(Child<QPushButton>(&dialog, "1114"), Qt::LeftButton);
    QCOMPARE(Lines(&dialog).size(), 2);
    QCOMPARE(Lines(&dialog).first(), QStringLiteral("00000000h - 00000FFFh |       4 KB"));

    Child<QListWidget>(&dialog, "1113")->setCurrentRow(1);
    QTest::mouseClick(Child<QPushButton>(&dialog, "1003"), Qt::LeftButton);
    QCOMPARE(Lines(&dialog).size(), 1);
    QCOMPARE(start->text(), QStringLiteral("00001000h"));
    QCOMPARE(end->text(), QStringLiteral("00001FFFh"));

    std::vector<SectorRange> ranges = dialog.Ranges();
    QCOMPARE(ranges.size(), size_t(1));
    QCOMPARE(ranges[0].end, 0xFFFu);
    QVERIFY(boxes.messages.empty());
  }

  void savesAndLoadsNamedSettings() {
    TempFolder folder;
    std::string path = folder.File("EEPROMSector.xml");
    RecordingUserInterface boxes;
    {
      CSectorEraseDlg dialog(path, 0, nullptr, &boxes);
      Child<QComboBox>(&dialog, "1118")->setCurrentIndex(5);  // 64 KB
      Child<QLineEdit>(&dialog, "1039")->setText(QStringLiteral("10000h"));
      Child<QLineEdit>(&dialog, "1040")->setText(QStringLiteral("2FFFFh"));
      QTest::mouseClick(Child<QPushButton>(&dialog, "1114"), Qt::LeftButton);
      Child<QComboBox>(&dialog, "1108")->setEditText(QString::fromUtf8("ブート"));
      QTest::mouseClick(Child<QPushButton>(&dialog, "1005"), Qt::LeftButton);
      QCOMPARE(boxes.messages.size(), size_t(1));
      QCOMPARE(QString::fromStdString(boxes.messages[0].text),
               QString::fromUtf8("ブート\n\nを保存しました。"));
      QCOMPARE(dialog.windowTitle(), QString::fromUtf8("セクタ設定"));
      QCOMPARE(Child<QComboBox>(&dialog, "1108")->count(), 1);
    }
    CSectorBox stored(path);
    QCOMPARE(stored.Count(), 1);
    QCOMPARE(stored.Settings()[0].sectorSizeKb, 64u);
    QCOMPARE(stored.Settings()[0].ranges[0].start, 0x10000u);
    QCOMPARE(stored.Settings()[0].ranges[0].end, 0x2FFFFu);

    CSectorEraseDlg again(path, 0, nullptr, &boxes);
    QCOMPARE(Child<QComboBox>(&again, "1118")->currentText(), QStringLiteral("64 KB"));
    QCOMPARE(Lines(&again), QStringList{QStringLiteral("00010000h - 0002FFFFh |     128 KB")});
  }

  void okHandsOverTheListAndCancelNothing() {
    TempFolder folder;
    folder.Write("EEPROMSector.xml",
                 "<root><data><name>a</name><size>4</size></data><data><name>b</name><size>8</size>"
                 "<item><addr_s>8192</addr_s><addr_e>16383</addr_e></item></data></root>");
    RecordingUserInterface boxes;
    SectorEraseDialogSource source(folder.File("EEPROMSector.xml"), nullptr, &boxes);
    // Pick "b" and press OK in the modal dialog.
    QTimer::singleShot(0, [] {
      auto* dialog = qobject_cast<CSectorEraseDlg*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      Child<QComboBox>(dialog, "1108")->setCurrentIndex(1);
      QTest::mouseClick(Child<QPushButton>(dialog, "1"), Qt::LeftButton);
    });
    std::vector<SectorRange> ranges;
    QCOMPARE(source.ChooseRanges(&ranges), SectorRangeSource::Choice::kOk);
    QCOMPARE(ranges.size(), size_t(1));
    QCOMPARE(ranges[0].start, 8192u);
    QCOMPARE(source.SettingIndex(), 1);

    // The next opening shows "b" again; Cancel hands nothing back.
    QTimer::singleShot(0, [] {
      auto* dialog = qobject_cast<CSectorEraseDlg*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      QCOMPARE(Child<QComboBox>(dialog, "1108")->currentText(), QStringLiteral("b"));
      QTest::mouseClick(Child<QPushButton>(dialog, "2"), Qt::LeftButton);
    });
    std::vector<SectorRange> none = {{1, 2}};
    QCOMPARE(source.ChooseRanges(&none), SectorRangeSource::Choice::kCancel);
    QCOMPARE(none.size(), size_t(1));
    QCOMPARE(source.SettingIndex(), 1);
  }
};

QTEST_MAIN(SectorDialogTest)
#include "SectorDialogTest.moc"
