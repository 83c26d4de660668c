// SPDX-License-Identifier: MIT
// The hex dump editor driven like a user: keys and presses on the view, loads and saves
// through scripted file prompts and recorded boxes, each checked on the view text, on the
// image bytes and, for the cursor and typed-digit look, on the drawn pixels.
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QScrollBar>
#include <QtTest>

#include <algorithm>
#include <string>
#include <vector>

#include "dialogs/DlgDumpEdit.h"
#include "dialogs/DumpView.h"
#include "tests/support/RecordingUserInterface.h"
#include "tests/support/TempFolder.h"
#include "tests/dialogs/ScriptedPrompts.h"

using chipwright::CDlgDumpEdit;
using chipwright::DumpView;
using chipwright::test_support::ReadFileText;
using chipwright::test_support::RecordingUserInterface;
using chipwright::test_support::ScriptedPrompts;
using chipwright::test_support::TempFolder;

namespace {

const std::string kBlankRow0 =
    "00000000: FF FF FF FF FF FF FF FF-FF FF FF FF FF FF FF FF | ................";

std::string Row(const CDlgDumpEdit& editor, int64_t row) { return editor.Model().RowText(row); }

struct Cursor {
  int byte;
  bool high;
};

}  // namespace

class DumpEditorTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<CDlgDumpEdit> editor;
  RecordingUserInterface boxes;
  ScriptedPrompts prompts;

  DumpView* View() { return editor->View(); }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(View(), key, modifiers);
  }
  void Type(const char* digits) {
    for (const char* c = digits; *c; ++c) {
      int key = *c >= 'A' ? Qt::Key_A + (*c - 'A') : Qt::Key_0 + (*c - '0');
      Key(static_cast<Qt::Key>(key));
    }
  }
  Cursor Where() { return {editor->Model().CursorByte(), editor->Model().CursorOnHighDigit()}; }
  // Puts the cursor on a byte through the keyboard only: Home, then Down and Right.
  void MoveTo(int byte, bool high) {
    Key(Qt::Key_Home);
    for (int i = 0; i < byte / 16; ++i) Key(Qt::Key_Down);
    for (int i = 0; i < (byte % 16) * 2 + (high ? 0 : 1); ++i) Key(Qt::Key_Right);
    QCOMPARE(Where().byte, byte);
  }
  // The viewport point in the middle of text column `column` of the row `row` rows below the top.
  QPoint CellPoint(int row, int column) {
    int left = 2 - View()->horizontalScrollBar()->value();
    return QPoint(left + column * View()->CharWidth() + View()->CharWidth() / 2,
                  row * View()->LineHeight() + View()->LineHeight() / 2);
  }
  void Press(int row, int column) {
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, Qt::NoModifier, CellPoint(row, column));
  }
  std::vector<uint8_t> Image() {
    return std::vector<uint8_t>(editor->Buffer(), editor->Buffer() + editor->BufferSize());
  }

 private slots:
  void init() {
    boxes = RecordingUserInterface();
    prompts = ScriptedPrompts();
    editor = std::make_unique<CDlgDumpEdit>(nullptr, &boxes);
    editor->SetPrompts(&prompts);
    editor->resize(720, 420);
    editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
    View()->setFocus();
  }
  void cleanup() { editor.reset(); }

  void initialImageIs8KiBOfBlankRows() {
    QCOMPARE(editor->BufferSize(), 8192);
    std::string text = editor->ViewText();
    QCOMPARE(std::count(text.begin(), text.end(), '\n'), 512);
    QCOMPARE(text.substr(0, 77), kBlankRow0 + "\n");
    QCOMPARE(Row(*editor, 511),
             std::string(
                 "00001FF0: FF FF FF FF FF FF FF FF-FF FF FF FF FF FF FF FF | ................"));
    QVERIFY(std::all_of(editor->Buffer(), editor->Buffer() + 8192,
                        [](uint8_t b) { return b == 0xFF; }));
  }

  void rowShowsHexAndCharacters() {
    for (int i = 0; i < 16; ++i) editor->Buffer()[0x10 + i] = static_cast<uint8_t>(0x41 + i);
    editor->Buffer()[0x20] = 0x1F;
    editor->Buffer()[0x21] = 0x20;
    editor->Buffer()[0x22] = 0x7E;
    editor->Buffer()[0x23] = 0x7F;
    editor->Buffer()[0x24] = 0x80;
    editor->RefreshView();
    QCOMPARE(Row(*editor, 1),
             std::string(
                 "00000010: 41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50 | ABCDEFGHIJKLMNOP"));
    QCOMPARE(Row(*editor, 2),
             std::string(
                 "00000020: 1F 20 7E 7F 80 FF FF FF-FF FF FF FF FF FF FF FF | . ~............."));
  }

  void headerStandsOverColumns() {
    std::string header = chipwright::kDumpHeaderText;
    QCOMPARE(header.substr(60, 16), std::string("0123456789ABCDEF"));
    QCOMPARE(header.substr(10, 2), std::string("+0"));
    QCOMPARE(header.substr(55, 2), std::string("+F"));
  }

  void keys_data() {
    QTest::addColumn<int>("startByte");
    QTest::addColumn<bool>("startHigh");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("endByte");
    QTest::addColumn<bool>("endHigh");
    const int last = 8191;
    QTest::newRow("left on high of byte 0 stays") << 0 << true << int(Qt::Key_Left) << 0 << true;
    QTest::newRow("left on high goes to low of previous")
        << 5 << true << int(Qt::Key_Left) << 4 << false;
    QTest::newRow("left on low goes to high") << 5 << false << int(Qt::Key_Left) << 5 << true;
    QTest::newRow("right on high goes to low") << 5 << true << int(Qt::Key_Right) << 5 << false;
    QTest::newRow("right on low goes to next high")
        << 5 << false << int(Qt::Key_Right) << 6 << true;
    QTest::newRow("right on low of last stays")
        << last << false << int(Qt::Key_Right) << last << false;
    QTest::newRow("up in row 0 stays") << 15 << false << int(Qt::Key_Up) << 15 << false;
    QTest::newRow("up from 16") << 16 << false << int(Qt::Key_Up) << 0 << false;
    QTest::newRow("down keeps digit") << 3 << false << int(Qt::Key_Down) << 19 << false;
    QTest::newRow("down in last row stays")
        << last - 15 << true << int(Qt::Key_Down) << last - 15 << true;
    QTest::newRow("down to the last byte")
        << last - 16 << true << int(Qt::Key_Down) << last << true;
    QTest::newRow("page up within first 256") << 255 << false << int(Qt::Key_PageUp) << 0 << true;
    QTest::newRow("page up from 256") << 256 << false << int(Qt::Key_PageUp) << 0 << false;
    QTest::newRow("page up further") << 1000 << false << int(Qt::Key_PageUp) << 744 << false;
    QTest::newRow("page down within last 256")
        << last - 255 << false << int(Qt::Key_PageDown) << last << true;
    QTest::newRow("page down just before the last 256")
        << last - 256 << false << int(Qt::Key_PageDown) << last << false;
    QTest::newRow("page down") << 7 << false << int(Qt::Key_PageDown) << 263 << false;
    QTest::newRow("home") << 4000 << false << int(Qt::Key_Home) << 0 << true;
    QTest::newRow("end") << 4000 << false << int(Qt::Key_End) << last << true;
    QTest::newRow("other key does nothing") << 33 << false << int(Qt::Key_G) << 33 << false;
    QTest::newRow("tab does nothing") << 33 << false << int(Qt::Key_Tab) << 33 << false;
    QTest::newRow("insert does nothing") << 33 << true << int(Qt::Key_Insert) << 33 << true;
  }
  void keys() {
    QFETCH(int, startByte);
    QFETCH(bool, startHigh);
    QFETCH(int, key);
    QFETCH(int, endByte);
    QFETCH(bool, endHigh);
    // Reach the start with Page Down and End where the arrows would take long.
    if (startByte >= 8191 - 300) {
      Key(Qt::Key_End);
      int steps = startByte * 2 + (startHigh ? 0 : 1) - 8191 * 2;
      for (int i = 0; i < steps; ++i) Key(Qt::Key_Right);
      for (int i = 0; i < -steps; ++i) Key(Qt::Key_Left);
    } else {
      Key(Qt::Key_Home);
      for (int i = 0; i < startByte / 256; ++i) Key(Qt::Key_PageDown);
      for (int i = 0; i < (startByte % 256) / 16; ++i) Key(Qt::Key_Down);
      for (int i = 0; i < (startByte % 16) * 2 + (startHigh ? 0 : 1); ++i) Key(Qt::Key_Right);
    }
    QCOMPARE(Where().byte, startByte);
    QCOMPARE(Where().high, startHigh);
    std::vector<uint8_t> before = Image();
    Key(static_cast<Qt::Key>(key));
    QCOMPARE(Where().byte, endByte);
    QCOMPARE(Where().high, endHigh);
    QVERIFY(Image() == before);
    QVERIFY(View()->RowRect(endByte / 16).isValid());  // the cursor's row is in sight
  }

  void typingTwoDigitsSetsTheByte() {
    Type("1A");
    QCOMPARE(editor->Buffer()[0], uint8_t(0x1A));
    QCOMPARE(Where().byte, 1);
    QCOMPARE(Where().high, true);
    QCOMPARE(Row(*editor, 0),
             std::string(
                 "00000000: 1A FF FF FF FF FF FF FF-FF FF FF FF FF FF FF FF | ................"));
    QVERIFY(std::all_of(editor->Buffer() + 1, editor->Buffer() + 8192,
                        [](uint8_t b) { return b == 0xFF; }));
  }

  void typedByteShowsInCharacterPart() {
    MoveTo(5, true);
    Type("41");
    QCOMPARE(Row(*editor, 0).substr(60), std::string(".....A.........."));
    QCOMPARE(editor->Buffer()[5], uint8_t(0x41));
  }

  void lowDigitOnlyChangesLowBits() {
    MoveTo(2, false);
    Type("0");
    QCOMPARE(editor->Buffer()[2], uint8_t(0xF0));
    QCOMPARE(Where().byte, 3);
  }

  void typingOnLastLowDigitStays() {
    Key(Qt::Key_End);
    Key(Qt::Key_Right);
    Type("7");
    QCOMPARE(editor->Buffer()[8191], uint8_t(0xF7));
    QCOMPARE(Where().byte, 8191);
    QCOMPARE(Where().high, false);
    Type("8");
    QCOMPARE(editor->Buffer()[8191], uint8_t(0xF8));
  }

  void modifiersStillTypeDigits() {
    Key(Qt::Key_C, Qt::ControlModifier);
    Key(Qt::Key_A, Qt::ControlModifier);
    Key(Qt::Key_F, Qt::ShiftModifier);
    Key(Qt::Key_3, Qt::KeypadModifier);
    QCOMPARE(editor->Buffer()[0], uint8_t(0xCA));
    QCOMPARE(editor->Buffer()[1], uint8_t(0xF3));
    QCOMPARE(Where().byte, 2);
  }

  void typedDigitAndCursorLook() {
    Type("1");
    QApplication::processEvents();
    QImage shot = View()->viewport()->grab().toImage();
    // High digit of byte 0 (column 10) typed; the cursor is on its low digit (column 11);
    // column 13, byte 1's high digit, is plain.
    auto backAt = [&](int column) {
      QPoint p = CellPoint(0, column);
      return QColor(shot.pixel(p.x() - View()->CharWidth() / 2 + 1, 1));
    };
    QCOMPARE(backAt(10), DumpView::kTypedBack);
    QCOMPARE(backAt(11), DumpView::kCursorBack);
    QCOMPARE(backAt(13), View()->palette().base().color());
    bool typedInk = false;
    QRect cell(CellPoint(0, 10).x() - View()->CharWidth() / 2, 0, View()->CharWidth(),
               View()->LineHeight());
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x)
        if (QColor(shot.pixel(x, y)).red() > 200 && QColor(shot.pixel(x, y)).green() < 120)
          typedInk = true;
    QVERIFY(typedInk);
    // A refresh draws the view anew: the mark is gone.
    editor->RefreshView();
    QApplication::processEvents();
    shot = View()->viewport()->grab().toImage();
    QCOMPARE(backAt(11), View()->palette().base().color());
    QCOMPARE(backAt(10), DumpView::kCursorBack);
  }

  // Every character stands in the cell the cursor and the clicks use, across the whole row:
  // the bar at column 58 and the last character at column 75 have ink inside their cells.
  void textStandsInItsCells() {
    editor->Buffer()[15] = 'W';
    editor->RefreshView();
    QApplication::processEvents();
    QImage shot = View()->viewport()->grab().toImage();
    const QColor base = View()->palette().base().color();
    auto inkIn = [&](int column) {
      int left = CellPoint(0, column).x() - View()->CharWidth() / 2;
      int ink = 0;
      for (int y = 0; y < View()->LineHeight(); ++y)
        for (int x = left; x < left + View()->CharWidth(); ++x)
          if (QColor(shot.pixel(x, y)) != base) ++ink;
      return ink;
    };
    QVERIFY(inkIn(58) > 2);  // "|"
    QVERIFY(inkIn(75) > 4);  // "W"
    QCOMPARE(inkIn(59), 0);  // the space after the bar
    QCOMPARE(inkIn(57), 0);  // the space before it
  }

  void clicks_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("byte");
    QTest::addColumn<bool>("high");
    QTest::newRow("address selects byte 0 high") << 2 << 3 << 32 << true;
    QTest::newRow("colon selects byte 0 high") << 2 << 8 << 32 << true;
    QTest::newRow("first digit") << 0 << 10 << 0 << true;
    QTest::newRow("second digit") << 1 << 11 << 16 << false;
    QTest::newRow("space after byte 4") << 0 << 24 << 4 << false;
    QTest::newRow("dash after byte 7") << 0 << 33 << 7 << false;
    QTest::newRow("high digit of byte 15") << 3 << 55 << 63 << true;
    QTest::newRow("bar is byte 15 low") << 0 << 58 << 15 << false;
    QTest::newRow("character part keeps the digit") << 0 << 65 << 5 << true;
    QTest::newRow("last character") << 1 << 75 << 31 << true;
  }
  void clicks() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, byte);
    QFETCH(bool, high);
    std::vector<uint8_t> before = Image();
    Press(row, column);
    QCOMPARE(Where().byte, byte);
    QCOMPARE(Where().high, high);
    QVERIFY(Image() == before);
    QVERIFY(View()->hasFocus());
  }

  void clickInCharacterPartKeepsLowDigit() {
    MoveTo(0, false);
    Press(0, 62);
    QCOMPARE(Where().byte, 2);
    QCOMPARE(Where().high, false);
  }

  void clickBelowLastRowIsClampedToTheImage() {
    editor->SetBufferSize(32);
    editor->ResetBuffer();
    Press(10, 40);
    QCOMPARE(Where().byte, 16 + 10);
  }

  void doubleClickDoesNotSelect() {
    std::vector<uint8_t> before = Image();
    Press(1, 13);
    QTest::mouseDClick(View()->viewport(), Qt::LeftButton, Qt::NoModifier, CellPoint(1, 13));
    QCOMPARE(Where().byte, 17);
    QCOMPARE(Where().high, true);
    QVERIFY(Image() == before);
  }

  void resetBufferToPartSize() {
    Type("00");
    editor->SetBufferSize(256);
    editor->ResetBuffer();
    QCOMPARE(editor->BufferSize(), 256);
    std::string text = editor->ViewText();
    QCOMPARE(std::count(text.begin(), text.end(), '\n'), 16);
    QCOMPARE(Row(*editor, 15),
             std::string(
                 "000000F0: FF FF FF FF FF FF FF FF-FF FF FF FF FF FF FF FF | ................"));
    QCOMPARE(editor->Buffer()[0], uint8_t(0xFF));
    QCOMPARE(Where().byte, 0);
    Key(Qt::Key_PageDown);
    QCOMPARE(Where().byte, 255);
  }

  void partialLastRowIsShown() {
    editor->SetBufferSize(20);
    editor->ResetBuffer();
    QCOMPARE(editor->Model().RowCount(), int64_t(2));
    QCOMPARE(Row(*editor, 1),
             std::string(
                 "00000010: FF FF FF FF                                     | ....            "));
    Key(Qt::Key_End);
    QCOMPARE(Where().byte, 19);
  }

  void bigImageScrollsToItsEnd() {
    editor->SetBufferSize(16 * 1024 * 1024);
    editor->ResetBuffer();
    Key(Qt::Key_End);
    QCOMPARE(Where().byte, 16 * 1024 * 1024 - 1);
    QVERIFY(View()->RowRect(1024 * 1024 - 1).isValid());
    QCOMPARE(Row(*editor, 1024 * 1024 - 1).substr(0, 10), std::string("00FFFFF0: "));
    Type("0");
    QCOMPARE(editor->Buffer()[16 * 1024 * 1024 - 1], uint8_t(0x0F));
  }

  // ---- Files ----

  void loadShorterFileYes() {
    TempFolder folder;
    std::string contents;
    for (int i = 0; i < 100; ++i) contents.push_back(static_cast<char>(i));
    std::string path = folder.Write("short.bin", contents);
    editor->Buffer()[200] = 0x55;
    Type("1");
    prompts.answers = {path};
    boxes.answers = {true};
    QVERIFY(editor->LoadFile());
    QCOMPARE(boxes.messages.size(), size_t(1));
    QVERIFY(boxes.messages[0].question);
    QCOMPARE(boxes.messages[0].text,
             "以下のファイルの内容を読み出し、現在のダンプ画面に反映させます。\r\r\n[" + path +
                 "]\r\r\n\tよろしいですか？");
    for (int i = 0; i < 100; ++i) QCOMPARE(editor->Buffer()[i], uint8_t(i));
    QCOMPARE(editor->Buffer()[100], uint8_t(0xFF));
    QCOMPARE(editor->Buffer()[200], uint8_t(0x55));  // kept, not cleared
    QCOMPARE(Row(*editor, 6),
             std::string(
                 "00000060: 60 61 62 63 FF FF FF FF-FF FF FF FF FF FF FF FF | `abc............"));
    QCOMPARE(Where().byte, 0);
    QCOMPARE(Where().high, true);
  }

  void loadAnsweredNoChangesNothing() {
    TempFolder folder;
    std::string path = folder.Write("a.bin", std::string(100, '\x11'));
    MoveTo(40, false);
    std::vector<uint8_t> before = Image();
    prompts.answers = {path};
    boxes.answers = {false};
    QVERIFY(!editor->LoadFile());
    QVERIFY(Image() == before);
    QCOMPARE(Where().byte, 40);
  }

  // A file larger than the part is refused with both sizes, before any question.
  void loadLongerFileIsRefusedWithItsSize() {
    TempFolder folder;
    std::string path = folder.Write("long.bin", std::string(10000, '\x11'));
    std::vector<uint8_t> before = Image();
    prompts.answers = {path};
    QVERIFY(!editor->LoadFile());
    QCOMPARE(boxes.messages.size(), size_t(1));
    QVERIFY(!boxes.messages[0].question);
    QCOMPARE(boxes.messages[0].text,
             "以下のファイルを読み込めませんでした。\r\r\n[" + path +
                 "]\r\r\n理由: ファイルのサイズ (10000 バイト) がデバイスの容量 (8192 バイト) を超えています。");
    QVERIFY(Image() == before);
  }

  // Records at their addresses: Intel HEX with an extended linear address, S-records with
  // three-byte addresses; the bytes no record writes are blank.
  void loadTextFormatsByExtension() {
    TempFolder folder;
    editor->SetBufferSize(0x20000);
    editor->ResetBuffer();
    const std::string hex = folder.Write("a.hex",
                                         ":0400000001020304F2\n"
                                         ":020000040001F9\n"
                                         ":02001000A55AEF\n"
                                         ":00000001FF\n");
    prompts.answers = {hex};
    boxes.answers = {true};
    QVERIFY(editor->LoadFile());
    std::vector<uint8_t> expected(0x20000, 0xFF);
    expected[0] = 1, expected[1] = 2, expected[2] = 3, expected[3] = 4;
    expected[0x10010] = 0xA5, expected[0x10011] = 0x5A;
    QVERIFY(Image() == expected);
    QCOMPARE(Row(*editor, 0).substr(0, 23), std::string("00000000: 01 02 03 04 F"));

    const std::string srec = folder.Write("b.S28",
                                          "S00600004844521B\n"
                                          "S206010020313275\n"
                                          "S804000000FB\n");
    prompts.answers = {srec};
    boxes.answers = {true};
    QVERIFY(editor->LoadFile());
    std::vector<uint8_t> second(0x20000, 0xFF);
    second[0x10020] = 0x31, second[0x10021] = 0x32;
    QVERIFY(Image() == second);
  }

  // A file whose name says nothing is read as the format chosen in the dialog; a name that
  // says it wins over the dialog's filter.
  void loadFormatOfTheDialogsFilter() {
    TempFolder folder;
    const std::string path = folder.Write("image.rom", ":02000000CAFE36\n:00000001FF\n");
    prompts.answers = {path};
    prompts.formats = {"ihex"};
    boxes.answers = {true};
    QVERIFY(editor->LoadFile());
    QCOMPARE(editor->Buffer()[0], uint8_t(0xCA));
    QCOMPARE(editor->Buffer()[1], uint8_t(0xFE));
    QCOMPARE(editor->Buffer()[2], uint8_t(0xFF));
    const std::string named = folder.Write("named.hex", ":0100000042BD\n:00000001FF\n");
    prompts.answers = {named};
    prompts.formats = {"bin"};
    boxes.answers = {true};
    QVERIFY(editor->LoadFile());
    QCOMPARE(editor->Buffer()[0], uint8_t(0x42));
  }

  // A bad record is refused with its line; the image is unchanged and nothing is asked.
  void loadBadRecordNamesItsLine() {
    TempFolder folder;
    const std::string path = folder.Write("bad.hex",
                                          ":0400000001020304F2\n"
                                          ":0400040001020304FF\n"
                                          ":00000001FF\n");
    std::vector<uint8_t> before = Image();
    prompts.answers = {path};
    QVERIFY(!editor->LoadFile());
    QCOMPARE(boxes.messages.size(), size_t(1));
    const std::string& text = boxes.messages[0].text;
    QVERIFY2(text.rfind("以下のファイルを読み込めませんでした。\r\r\n[" + path + "]", 0) == 0,
             text.c_str());
    QVERIFY2(text.find("line 2: bad checksum") != std::string::npos, text.c_str());
    QVERIFY(Image() == before);
  }

  // Typed digits are edits until the image is saved or replaced.
  void editedUntilSavedOrReplaced() {
    TempFolder folder;
    QVERIFY(!editor->Edited());
    Type("1");
    QVERIFY(editor->Edited());
    prompts.answers = {folder.File("x.bin")};
    QVERIFY(editor->SaveFile());
    QVERIFY(!editor->Edited());
    Type("2");
    QVERIFY(editor->Edited());
    editor->ResetBuffer();
    QVERIFY(!editor->Edited());
  }

  void loadCancelledAsksNothing() {
    prompts.answers = {""};
    QVERIFY(!editor->LoadFile());
    QVERIFY(boxes.messages.empty());
  }

  void loadMissingFileShowsBothBoxes() {
    TempFolder folder;
    std::string path = folder.File("gone.bin");
    prompts.answers = {path};
    std::vector<uint8_t> before = Image();
    QVERIFY(!editor->LoadFile());
    QCOMPARE(boxes.messages.size(), size_t(1));
    QCOMPARE(boxes.messages[0].text, "以下のファイルを読み込めませんでした。\r\r\n[" + path +
                                         "]\r\r\n理由: cannot open image '" + path +
                                         "': No such file or directory");
    QVERIFY(Image() == before);
  }

  void loadFolderReportsAccessDenied() {
    TempFolder folder;
    prompts.answers = {folder.Path()};
    QVERIFY(!editor->LoadFile());
    QCOMPARE(boxes.messages.size(), size_t(1));
    QVERIFY2(boxes.messages[0].text.find("is a folder") != std::string::npos,
             boxes.messages[0].text.c_str());
  }

  void loadPipeIsRefusedWithoutWaiting() {
    TempFolder folder;
    std::string path = folder.File("pipe");
    QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    prompts.answers = {path};
    QVERIFY(!editor->LoadFile());
    QCOMPARE(boxes.messages.size(), size_t(1));
    QVERIFY2(boxes.messages[0].text.find("is not a regular file") != std::string::npos,
             boxes.messages[0].text.c_str());
  }

  // A file the kernel says is empty is still read: its first bytes load.
  void loadFileOfUnknownSize() {
    prompts.answers = {"/proc/self/status"};
    boxes.answers = {true};
    QVERIFY(editor->LoadFile());
    QCOMPARE(Row(*editor, 0).substr(60, 5), std::string("Name:"));
  }

  // A read that fails after the open: the box says so with the system's reason, the image
  // unchanged.
  void loadReadFailureShowsTheErrorBox() {
    std::vector<uint8_t> before = Image();
    prompts.answers = {"/proc/self/mem"};  // reading address 0 fails with EIO
    QVERIFY(!editor->LoadFile());
    QCOMPARE(boxes.messages.size(), size_t(1));
    QVERIFY2(boxes.messages[0].text.find("cannot read image '/proc/self/mem': Input/output error") !=
                 std::string::npos,
             boxes.messages[0].text.c_str());
    QVERIFY(Image() == before);
  }

  // Saved as Intel HEX (by the dialog's filter, the extension added) and as S-records (by
  // the extension), each read back into the same image.
  void saveTextFormatsAndLoadThemBack() {
    TempFolder folder;
    for (int i = 0; i < 8192; ++i) editor->Buffer()[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    const std::vector<uint8_t> original = Image();
    prompts.answers = {folder.File("dump")};
    prompts.formats = {"ihex"};
    QVERIFY(editor->SaveFile());
    const std::string hex = ReadFileText(folder.File("dump.hex"));
    QVERIFY2(hex.rfind(":020000040000FA\n:20000000", 0) == 0, hex.substr(0, 60).c_str());
    QCOMPARE(boxes.messages.back().text,
             "このバイナリ情報を、以下のファイルに保存しました。\r\r\nIntel HEX file  [" +
                 folder.File("dump.hex") + "]");
    prompts.answers = {folder.File("dump.s19")};
    QVERIFY(editor->SaveFile());
    QVERIFY(ReadFileText(folder.File("dump.s19")).rfind("S0", 0) == 0);
    for (const char* name : {"dump.hex", "dump.s19"}) {
      editor->ResetBuffer();
      prompts.answers = {folder.File(name)};
      boxes.answers = {true};
      QVERIFY(editor->LoadFile());
      QVERIFY2(Image() == original, name);
    }
  }

  void saveAddsBinWithoutAnyDot() {
    TempFolder folder;
    Type("12");
    prompts.answers = {folder.File("dump")};
    QVERIFY(editor->SaveFile());
    std::string written = ReadFileText(folder.File("dump.bin"));
    QCOMPARE(written.size(), size_t(8192));
    QCOMPARE(uint8_t(written[0]), uint8_t(0x12));
    QCOMPARE(uint8_t(written[1]), uint8_t(0xFF));
    QVERIFY(!chipwright::test_support::FileExists(folder.File("dump")));
    QCOMPARE(boxes.messages.size(), size_t(1));
    QCOMPARE(boxes.messages[0].text,
             "このバイナリ情報を、以下のファイルに保存しました。\r\r\nBin file  [" +
                 folder.File("dump.bin") + "]");
    QCOMPARE(boxes.messages[0].icon, chipwright::MessageIcon::kInformation);
  }

  void saveKeepsPathWithDotInFolder() {
    TempFolder folder;
    QVERIFY(QDir().mkdir(QString::fromStdString(folder.File("v1.2"))));
    std::string path = folder.File("v1.2/dump");
    prompts.answers = {path};
    QVERIFY(editor->SaveFile());
    QCOMPARE(ReadFileText(path).size(), size_t(8192));
    QVERIFY(!chipwright::test_support::FileExists(path + ".bin"));
  }

  void saveKeepsGivenExtension() {
    TempFolder folder;
    std::string path = folder.File("image.rom");
    prompts.answers = {path};
    QVERIFY(editor->SaveFile());
    QCOMPARE(ReadFileText(path).size(), size_t(8192));
  }

  void saveIntoMissingFolderReportsLikeAnOpenFailure() {
    TempFolder folder;
    std::string path = folder.File("no/such/dump.bin");
    prompts.answers = {path};
    QVERIFY(!editor->SaveFile());
    QCOMPARE(boxes.messages.size(), size_t(1));
    const std::string& text = boxes.messages[0].text;
    QVERIFY2(text.rfind("以下のファイルに保存できませんでした。\r\r\n[" + path + "]\r\r\n理由: ", 0) == 0,
             text.c_str());
    QVERIFY2(text.find("No such file or directory") != std::string::npos, text.c_str());
  }

  // A save that runs into the file size limit part-way (as a full disk would) leaves the
  // previous file whole and is reported with the system's reason.
  void saveFailingPartWayKeepsPreviousFile() {
    TempFolder folder;
    std::string path = folder.File("keep.bin");
    std::string previous(4096, '\x5A');
    folder.Write("keep.bin", previous);
    editor->SetBufferSize(64 * 1024);
    editor->ResetBuffer();
    prompts.answers = {path};
    int pipeFds[2];
    QCOMPARE(::pipe(pipeFds), 0);
    pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {16 * 1024, 16 * 1024};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      bool saved = editor->SaveFile();
      std::string report = saved ? "saved" : "";
      for (const auto& message : boxes.messages) report += message.text + "|";
      [[maybe_unused]] ssize_t ignored = ::write(pipeFds[1], report.data(), report.size());
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char chunk[256];
    ssize_t got;
    while ((got = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
      report.append(chunk, static_cast<size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    QVERIFY(WIFEXITED(status));
    QVERIFY2(report.rfind("以下のファイルに保存できませんでした。", 0) == 0 &&
                 report.find("File too large") != std::string::npos,
             report.c_str());
    QVERIFY(ReadFileText(path) == previous);
    QDir dir(QString::fromStdString(folder.Path()));
    QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden).size(), qsizetype(1));  // no temporary left
  }

  // ---- Go to address and search ----

  void goToAddress() {
    prompts.answers = {"1A35h"};
    std::vector<uint8_t> before = Image();
    Key(Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(Where().byte, 0x1A35);
    QCOMPARE(Where().high, true);
    QVERIFY(View()->RowRect(0x1A3).isValid());
    QVERIFY(Image() == before);
    prompts.answers = {"0x10"};
    Key(Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(Where().byte, 0x10);
    prompts.answers = {"100"};
    Key(Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(Where().byte, 100);
    QVERIFY(boxes.messages.empty());
  }

  void goToOutsideOrInvalidSaysSo() {
    MoveTo(3, true);
    prompts.answers = {"2000h"};
    editor->GoToAddress();
    prompts.answers = {"12zz"};
    editor->GoToAddress();
    QCOMPARE(boxes.messages.size(), size_t(2));
    QCOMPARE(boxes.messages[0].text, std::string(chipwright::kGoToOutside));
    QCOMPARE(boxes.messages[1].text, std::string(chipwright::kGoToInvalid));
    QCOMPARE(Where().byte, 3);
  }

  void findPatternAndAgain() {
    const uint8_t pattern[] = {0xDE, 0xAD, 0xBE, 0xEF};
    std::copy(pattern, pattern + 4, editor->Buffer() + 0x300);
    std::copy(pattern, pattern + 4, editor->Buffer() + 0x1FFC);
    std::vector<uint8_t> before = Image();
    prompts.answers = {"de ad be ef"};
    Key(Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(Where().byte, 0x300);
    Key(Qt::Key_F3);
    QCOMPARE(Where().byte, 0x1FFC);
    QVERIFY(View()->RowRect(0x1FF).isValid());
    Key(Qt::Key_F3);  // on from the start again
    QCOMPARE(Where().byte, 0x300);
    QVERIFY(Image() == before);
    QVERIFY(boxes.messages.empty());
  }

  void findTextAndNothing() {
    std::string word = "BOOT";
    std::copy(word.begin(), word.end(), editor->Buffer() + 77);
    prompts.answers = {"\"BOOT\""};
    editor->Find();
    QCOMPARE(Where().byte, 77);
    prompts.answers = {"12 34 56"};
    editor->Find();
    QCOMPARE(Where().byte, 77);
    prompts.answers = {"1 2"};
    editor->Find();
    QCOMPARE(boxes.messages.size(), size_t(2));
    QCOMPARE(boxes.messages[0].text, std::string(chipwright::kFindNotFound));
    QCOMPARE(boxes.messages[1].text, std::string(chipwright::kFindInvalid));
  }
};

QTEST_MAIN(DumpEditorTest)
#include "DumpEditorTest.moc"
