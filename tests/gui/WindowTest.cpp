// SPDX-License-Identifier: MIT
// The programmer's window driven end to end on the offscreen platform: the window's own
// flows on the simulated KOR-TARVIK2 inside libKORTARVIK2.so, with every box and dialog
// answered as a user would answer it.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QAbstractSpinBox>
#include <QDir>
#include <QFileDialog>
#include <QScreen>
#include <QAbstractItemView>
#include <QRadioButton>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <QProgressBar>
#include <QScreen>
#include <QRegularExpression>
#include <QPushButton>
#include <QTest>
#include <QPointer>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "control/TarvikControl.h"
#include "flows/Simulation.h"
#include "gui/ChipwrightApp.h"
#include "gui/ChipwrightDlg.h"
#include "gui/JobTexts.h"
#include "dialogs/DlgDumpEdit.h"
#include "dialogs/DumpView.h"
#include "dialogs/DialogPrompts.h"
#include "model/DeviceDatabase.h"
#include "model/ResultCode.h"
#include "model/Settings.h"
#include "platform/Language.h"
#include "tests/support/SimulatorRequests.h"
#include "tests/support/TempFolder.h"
#include "tests/dialogs/ScriptedPrompts.h"
#include "gui/WindowFiles.h"

namespace chipwright {
namespace {

using test_support::ReadFileText;
using test_support::SimRequest;
using test_support::TempFolder;

// The window with its status texts recorded as they are set.
class RecordingWindow : public CChipwrightDlg {
 public:
  using CChipwrightDlg::CChipwrightDlg;
  // Recorded before the base class shows the text, so an entry exists for each call, the empty
  // text that clears the status line included.
  void SetStatusText(const std::string& text) override {
    statusTexts.push_back(text);
    CChipwrightDlg::SetStatusText(text);
  }
  // Oldest first, since the window was made. A test that checks one operation out of several
  // clears it in between.
  std::vector<std::string> statusTexts;
};

// Answers what the window shows modally: message boxes with their first button (recording
// the text), the sector dialog with onSectorDialog (cancel when not set).
class ModalAnswerer : public QObject {
 public:
  ModalAnswerer() {
    m_timer.setInterval(15);
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::Look);
    m_timer.start();
  }
  std::vector<QString> boxTexts;
  std::vector<QString> boxButtons;  // the buttons' texts of each box, joined by '|'
  // A box whose text holds this is answered with its last button (No) instead.
  QString answerNoTo;
  // Called with each box before it is answered (to take its picture).
  std::function<void(QMessageBox*)> onBox;
  int sectorDialogs = 0;
  std::function<void(QDialog*)> onSectorDialog;
  // Any other dialog by its id; it stays open when none is set.
  std::map<QString, std::function<void(QDialog*)>> onDialog;
  std::vector<QString> dialogsSeen;

 private:
  // Under a display (CHIPWRIGHT_WINDOW_SHOTS=FOLDER, QT_QPA_PLATFORM=xcb), each box with the
  // window behind it is kept as FOLDER/TEST-N.png, for the pictures of the manual.
  void SaveScreen() {
    const char* folder = std::getenv("CHIPWRIGHT_WINDOW_SHOTS");
    if (!folder || !*folder || !QGuiApplication::primaryScreen()) return;
    m_timer.stop();  // the box is painted meanwhile, and looked at once
    QTest::qWait(150);
    m_timer.start();
    const QString name = QString("%1/%2-%3.png").arg(folder, QTest::currentTestFunction()).arg(++m_shots);
    QGuiApplication::primaryScreen()->grabWindow(0).save(name);
  }
  int m_shots = 0;
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxTexts.push_back(box->text());
      QStringList names;
      for (QAbstractButton* b : box->buttons()) names << b->text();
      boxButtons.push_back(names.join('|'));
      if (onBox) onBox(box);
      else SaveScreen();
      const bool no = !answerNoTo.isEmpty() && box->text().contains(answerNoTo);
      (no ? box->buttons().back() : box->buttons().front())->click();
      return;
    }
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (dialog && dialog->isVisible() && onDialog.count(dialog->objectName())) {
      for (const QPointer<QDialog>& handled : m_handled)
        if (handled == dialog) return;
      m_handled.push_back(dialog);
      dialogsSeen.push_back(dialog->objectName());
      // Run outside this timer's slot, so that the boxes the handler's clicks open are
      // answered by the next turns of the timer.
      auto handler = onDialog[dialog->objectName()];
      QTimer::singleShot(0, dialog, [handler, dialog] { handler(dialog); });
      return;
    }
    if (dialog && dialog->objectName() == "149" && dialog->isVisible()) {
      ++sectorDialogs;
      if (onSectorDialog)
        onSectorDialog(dialog);
      else
        dialog->reject();
    }
  }
  QTimer m_timer;
  std::vector<QPointer<QDialog>> m_handled;  // a dialog that went away no longer counts
};

struct PartIndex {
  InterfaceKind interface = kInterfaceNone;
  int manufacturer = -1, part = -1;
};

PartIndex FindShippedPart(const std::string& name) {
  static DeviceDatabase database;
  if (database.ManufacturerCount(kInterfaceSpi) == 0)
    database.Load(std::string(std::getenv("CHIPWRIGHT_BIN_DIR")) + "/EEPROMData.ini");
  for (InterfaceKind interface : {kInterfaceSpi, kInterfaceI2c})
    for (int m = 0; m < database.ManufacturerCount(interface); ++m)
      for (int p = 0; p < database.PartCount(interface, m); ++p)
        if (database.PartName(interface, m, p) == name) return {interface, m, p};
  return {};
}

// Settings that select a part of the shipped database on a KOR-TARVIK2.
std::string SettingsFor(const std::string& part, const std::string& adapterLines = "") {
  const PartIndex index = FindShippedPart(part);
  return "[Device]\nInterface=" + std::to_string(SettingOfInterface(index.interface)) +
         "\nManufacturer=" + std::to_string(index.manufacturer) +
         "\nPartNumber=" + std::to_string(index.part) +
         "\n[KOR_TARVIK]\nInstrument=1\nSPI_Freq=20000\nI2C_Freq=400\n" + adapterLines;
}

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on every platform
// and a failure can be repeated. The cast keeps the low 8 bits of each 32-bit number.
std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// Looks through all descendants by object name, which for these controls is the numeric id as
// text. A control of another type than T counts as missing too.
template <typename T>
T* Find(QWidget* window, const char* id) {
  // A missing control ends the whole test program with its id in the message, rather than crashing
  // later on a null pointer.
  T* found = window->findChild<T*>(id);
  if (!found) qFatal("no control %s", id);
  return found;
}

QString LabelText(QWidget* window, const char* id) { return Find<QLabel>(window, id)->text(); }

// Gives QCOMPARE the same type as statusTexts. The call's parentheses also keep the commas of the
// braced list from being read as separate macro arguments.
std::vector<std::string> Texts(std::initializer_list<const char*> texts) {
  return std::vector<std::string>(texts.begin(), texts.end());
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  // Declared before m_window, so that it is destroyed after it even without cleanup: the window's
  // settings and database lie in this folder.
  std::unique_ptr<TempFolder> m_folder;
  std::unique_ptr<RecordingWindow> m_window;
  // Where Open put the settings. Closing the window writes to the same file, so tests read it
  // again to see what was saved.
  std::string m_settingsPath;

  // The options of a window started from m_folder.
  WindowOptions OptionsHere(bool simulate = true, const char* timing = "instant") {
    WindowOptions options;
    options.programPath = m_folder->File("chipwright");
    options.simulate = simulate;
    options.simulatedTiming = timing;
    return options;
  }

  // Opens the window as the program would from m_folder, with these settings.
  RecordingWindow* Open(const std::string& settings, bool simulate = true,
                        const char* timing = "instant") {
    m_settingsPath = m_folder->Write("Chipwright.ini", settings);
    m_window = std::make_unique<RecordingWindow>(OptionsHere(simulate, timing));
    if (!m_window->OnInitDialog()) qFatal("the window did not start");
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get())) qFatal("the window is not shown");
    return m_window.get();
  }

  // The whole simulated chip, through a file the simulator writes.
  std::vector<uint8_t> Chip() {
    // Goes round the window and its adapter calls, so a test can compare what the window claims
    // with what the chip really holds. The same file is reused by each call.
    const std::string path = m_folder->File("chip-dump.bin");
    const std::string reply = SimRequest("dump " + std::string(kSimulatedSerial) + " " + path);
    if (!test_support::SimReplyOk(reply)) qFatal("dump: %s", reply.c_str());
    const std::string text = ReadFileText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  // Puts contents into the simulated chip without touching the editor's image, as the starting
  // point for a read or verify.
  void LoadChip(const std::vector<uint8_t>& bytes) {
    const std::string path =
        m_folder->Write("chip-load.bin", std::string(bytes.begin(), bytes.end()));
    const std::string reply = SimRequest("load " + std::string(kSimulatedSerial) + " " + path);
    if (!test_support::SimReplyOk(reply)) qFatal("load: %s", reply.c_str());
  }
  void Sim(const std::string& request) {
    // By default a failed QVERIFY2 leaves only this helper: the test is marked as failed but goes
    // on with its next statement.
    const std::string reply = SimRequest(request);
    QVERIFY2(test_support::SimReplyOk(reply), (request + ": " + reply).c_str());
  }
  // Returns a copy, so a later read into the editor does not change a value a test has kept. It
  // needs the window open: after close() the editor pointer is null.
  std::vector<uint8_t> Image() {
    CDlgDumpEdit* editor = m_window->DumpEditor();
    return std::vector<uint8_t>(editor->Buffer(), editor->Buffer() + editor->BufferSize());
  }
  void SetImage(const std::vector<uint8_t>& bytes) {
    CDlgDumpEdit* editor = m_window->DumpEditor();
    // The copy below trusts the vector's length, so a length other than the selected part's memory
    // size has to stop here.
    QCOMPARE(static_cast<std::size_t>(editor->BufferSize()), bytes.size());
    std::copy(bytes.begin(), bytes.end(), editor->Buffer());
  }
  // Sends real mouse events, so a disabled button ignores them as it would for a user. An
  // operation started this way is over when the call returns: it turns the event loop inside the
  // click.
  void Click(const char* id) { QTest::mouseClick(Find<QPushButton>(m_window.get(), id), Qt::LeftButton); }
  bool Enabled(const char* id) { return Find<QWidget>(m_window.get(), id)->isEnabled(); }
  // Asks whether the control itself was hidden, not whether it is on screen, so the answer does
  // not depend on its parents being shown.
  bool Shown(const char* id) { return !Find<QWidget>(m_window.get(), id)->isHidden(); }

  // Closes the window (which saves the settings) and starts it again from the same folder.
  void Reopen() {
    m_window->close();
    m_window.reset();
    m_window = std::make_unique<RecordingWindow>(OptionsHere());
    if (!m_window->OnInitDialog()) qFatal("the window did not start again");
    m_window->show();
  }

  // The selected part written with random bytes, read back and verified through the buttons.
  void WriteReadVerify(std::size_t size) {
    // Verify ends in a message box, and without an answerer the last click would never return.
    // Callers may have one of their own alive; whichever timer fires first closes the box.
    ModalAnswerer answerer;
    const std::vector<uint8_t> bytes = RandomBytes(size, 5);
    SetImage(bytes);
    Click("1003");
    // Checked on the chip itself, so a write and a read that are wrong in the same way cannot
    // cancel each other out.
    QVERIFY(Chip() == bytes);
    // The image is wiped first; otherwise the read could do nothing and the comparison would still
    // succeed.
    SetImage(std::vector<uint8_t>(bytes.size(), 0));
    Click("1027");
    QVERIFY(Image() == bytes);
    Click("1028");
    QCOMPARE(m_window->statusTexts.back(), std::string(kStatusVerifyOk));
  }

 private slots:
  // Runs once, before the first test. The private runtime folder is set up here so that it is in
  // place before a window opens.
  void initTestCase() {
    test_support::UsePrivateRuntimeFolder("gui-window");
    // Static because Qt does not take ownership of an installed translator: it has to outlive this
    // function and serve all later tests.
    static QTranslator translator;
    QVERIFY2(InstallQtJapaneseTexts(&translator), "qtbase_ja.qm is not installed");
  }
  // Runs before each test. The copy comes from the same file that FindShippedPart reads, so the
  // indexes in SettingsFor fit the window's database.
  void init() { m_folder = std::make_unique<TempFolder>(); 
    std::ifstream database(std::string(std::getenv("CHIPWRIGHT_BIN_DIR")) + "/EEPROMData.ini",
                           std::ios::binary);
    std::ofstream copy(m_folder->File("EEPROMData.ini"), std::ios::binary);
    // The stream is flushed and closed at the end of init, before Open starts a window that reads
    // the copy.
    copy << database.rdbuf();
  }
  // Runs after each test, also after a failed one. The window goes first, while the folder with
  // its files still exists.
  void cleanup() {
    m_window.reset();
    m_folder.reset();
  }

  // Checks the command line without opening a window: values given as "--image c.bin" or
  // "--image=c.bin", either order of the options, and the refusals with their exact texts.
  void optionsOfTheProgram() {
    struct Case {
      std::vector<std::string> args;
      bool ok;
      bool simulate;
      std::string image, timing, error;
    };
    // Columns are the arguments, accepted or not, simulate, image, timing and error. For refused
    // lines, the values between the second column and the error are placeholders that are not
    // compared.
    const Case cases[] = {
        {{}, true, false, "", "realistic", ""},
        {{"--simulate"}, true, true, "", "realistic", ""},
        {{"--simulate", "--image", "c.bin", "--sim-timing=instant"}, true, true, "c.bin", "instant", ""},
        {{"--image=c.bin", "--simulate"}, true, true, "c.bin", "realistic", ""},
        {{"--image", "c.bin"}, false, false, "", "", "--image needs --simulate"},
        {{"--simulate", "--sim-timing"}, false, false, "", "", "--sim-timing needs a value"},
        {{"--simulate", "--image="}, false, false, "", "", "--image needs a value"},
        {{"--simualte"}, false, false, "", "", "unknown option '--simualte'"},
    };
    for (const Case& c : cases) {
      // New options for each row, so the defaults are checked as well: with no arguments the
      // timing has to come out as "realistic".
      WindowOptions options;
      bool help = false;
      std::string error;
      const bool ok = ParseWindowOptions(c.args, &options, &help, &error);
      QCOMPARE(ok, c.ok);
      // Compared for accepted lines too, where the error must have stayed empty.
      QCOMPARE(error, c.error);
      if (!ok) continue;
      QCOMPARE(options.simulate, c.simulate);
      QCOMPARE(options.simulatedImage, c.image);
      QCOMPARE(options.simulatedTiming, c.timing);
    }
  }

  // Pins the whole panel for an SPI part, control by control. Settings appear as texts:
  // SPI_Mode=2, for example, has to show as "QUAD" and SPI_Freq=20000 as "20000 KHz".
  void captionAndPanelOfAnSpiFlash() {
    RecordingWindow* w = Open(SettingsFor("W25Q32JV-IQ", "SPI_Mode=2\nAutoErase=1\nPowerLevel=32\n"));
    QVERIFY(w->windowTitle().startsWith("EEPROMライタープログラム  Ver.1."));
    QVERIFY(w->windowTitle().endsWith(kSimulatedCaption));
    QCOMPARE(LabelText(w, "1031"), QString("Winbond"));
    QCOMPARE(LabelText(w, "1020"), QString("W25Q32JV-IQ  (FLASH)"));
    // 32 Mbit are 32 x 1024 x 1024 / 8 = 4194304 bytes, which is also the size the editor's buffer
    // must have.
    QCOMPARE(LabelText(w, "1021"), QString("4194304 x 8 bit"));
    QCOMPARE(LabelText(w, "1045"), QString("256 byte"));
    QCOMPARE(LabelText(w, "1022"), QString("SPI"));
    QCOMPARE(LabelText(w, "1040"), QString("READ  WRITE  WRDI  WREN  RDSR  WRSR "));
    // Each opcode stands below its name in the label above, READ over 03 and WRITE over 02, lined
    // up by spaces alone. The spaces are therefore part of the expected text.
    QCOMPARE(LabelText(w, "1041"), QString("  03        02         04        06       05       01"));
    QVERIFY(LabelText(w, "1047").startsWith("INST :      3B        00         6B        32\nDUMMY:"));
    QCOMPARE(LabelText(w, "1097"), QString("QE :         WRSR 00 02"));
    // The controls that belong to SPI only. The tests for an I2C part and for no part expect the
    // same ids to be hidden, so a new SPI control belongs in all three lists.
    for (const char* id : {"1042", "1040", "1041", "1049", "1050", "1051", "1048", "1046", "1047",
                           "1097", "1098", "1107", "1034", "1108", "1119"})
      QVERIFY2(Shown(id), id);
    QVERIFY(!Shown("1043"));
    QVERIFY(!Shown("1044"));
    QCOMPARE(Find<QGroupBox>(w, "1073")->title(), QString("KOR-TARVIK2 SPI 設定"));
    QCOMPARE(LabelText(w, "1023"), QString("20000 KHz"));
    QCOMPARE(LabelText(w, "1024"), QString("0 μsec"));
    QCOMPARE(LabelText(w, "1025"), QString("2.5 V"));
    QCOMPARE(LabelText(w, "1026"), QString("ON"));
    QCOMPARE(LabelText(w, "1085"), QString("QUAD"));
    QCOMPARE(LabelText(w, "1034"), QString("ON"));
    auto* commands = Find<QComboBox>(w, "1119");
    QCOMPARE(commands->count(), 4);
    // The item data is one bit per command, 1 << index: entry 2, "BER1", carries 4. Index and data
    // are therefore not interchangeable.
    const std::pair<const char*, int> entries[] = {{"CER", 1}, {"SER", 2}, {"BER1", 4}, {"BER2", 8}};
    for (int i = 0; i < 4; ++i) {
      QCOMPARE(commands->itemText(i), QString(entries[i].first));
      QCOMPARE(commands->itemData(i).toInt(), entries[i].second);
    }
    // Chip erase is preselected. Tests that want a sector erase move the list to index 1 first.
    QCOMPARE(commands->currentIndex(), 0);
    QCOMPARE(m_window->DumpEditor()->BufferSize(), 4194304);
    // The library reports the last five characters of the serial text "CWSIM-0001".
    QCOMPARE(LabelText(w, "1106"), QString("S/N : [-0001]"));
    QCOMPARE(LabelText(w, "1030"), QString());
    QVERIFY(!Find<QWidget>(w, "1033")->isVisible());
    for (const char* id : {"1027", "1003", "1028", "1032", "1081"}) QVERIFY2(Enabled(id), id);
    // The menus: every item of menu 129, the part and settings commands not yet available.
    const std::pair<const char*, const char*> items[] = {
        {"32785", "読み込み(&R)..."}, {"32786", "保存(&S)..."}, {"32787", "終了(&X)"},
        {"32788", "SPIデバイス(&S)..."}, {"32789", "I2Cデバイス(&I)..."}, {"32790", "設定(&S)..."},
        {"32791", "バージョン情報(&V)..."}};
    // Actions are found by their command id as object name. The "&" marks the shortcut letter and
    // belongs to the compared text.
    for (const auto& [id, caption] : items) QCOMPARE(Find<QMenuBar>(w, "129")->findChild<QAction*>(id)->text(), QString(caption));
    QStringList menus;
    for (QAction* a : Find<QMenuBar>(w, "129")->actions()) menus << a->text();
    QCOMPARE(menus, QStringList({"ファイル(&F)", "デバイス(&D)", "オプション(&O)", "ヘルプ(&H)"}));
  }

  // The I2C counterpart: the controls 1043 and 1044 appear, the SPI-only ones disappear, and clock
  // and mode come from the I2C keys of the settings.
  void panelOfAnI2cPart() {
    RecordingWindow* w = Open(SettingsFor("24LC256", "I2C_Mode=1\nPowerCtrl=0\nPowerLevel=4\n"));
    QCOMPARE(LabelText(w, "1020"), QString("24LC256"));
    // 256 Kbit / 8 = 32768 bytes.
    QCOMPARE(LabelText(w, "1021"), QString("32768 x 8 bit"));
    QCOMPARE(LabelText(w, "1045"), QString("64 byte"));
    QCOMPARE(LabelText(w, "1022"), QString("I2C"));
    QCOMPARE(LabelText(w, "1044"), QString("A0h"));
    QVERIFY(Shown("1043"));
    QVERIFY(Shown("1044"));
    for (const char* id : {"1042", "1040", "1041", "1049", "1050", "1051", "1048", "1046", "1047",
                           "1097", "1098", "1107", "1034", "1108", "1119"})
      QVERIFY2(!Shown(id), id);
    QCOMPARE(Find<QGroupBox>(w, "1073")->title(), QString("KOR-TARVIK2 I2C 設定"));
    QCOMPARE(LabelText(w, "1023"), QString("400 KHz"));
    QCOMPARE(LabelText(w, "1025"), QString("5.0 V"));
    QCOMPARE(LabelText(w, "1026"), QString("OFF"));
    QCOMPARE(LabelText(w, "1085"), QString("Hs-mode"));
    QCOMPARE(m_window->DumpEditor()->BufferSize(), 32768);
  }

  // Settings without a [Device] section. The adapter's values are still shown, but whatever needs
  // a part is empty, hidden or disabled.
  void noPartSelectedLeavesEverythingDisabled() {
    RecordingWindow* w = Open("[KOR_TARVIK]\nInstrument=1\nSPI_Freq=3000\nI2C_Mode=1\n");
    for (const char* id : {"1031", "1020", "1021", "1045", "1022"}) QCOMPARE(LabelText(w, id), QString());
    for (const char* id : {"1043", "1044", "1042", "1040", "1041", "1049", "1050", "1051", "1048",
                           "1046", "1047", "1097", "1098", "1107", "1034", "1108", "1119"})
      QVERIFY2(!Shown(id), id);
    // The SPI caption, clock and interval with the I2C mode.
    QCOMPARE(Find<QGroupBox>(w, "1073")->title(), QString("KOR-TARVIK2 SPI 設定"));
    QCOMPARE(LabelText(w, "1023"), QString("3000 KHz"));
    QCOMPARE(LabelText(w, "1085"), QString("Hs-mode"));
    for (const char* id : {"1027", "1003", "1028", "1032", "1081"}) QVERIFY2(!Enabled(id), id);
    QVERIFY(!m_window->DumpEditor()->isEnabled());
    QMenuBar* menu = Find<QMenuBar>(w, "129");
    // Loading and saving an image need a part that gives the buffer its size; leaving the program
    // does not.
    QVERIFY(!menu->findChild<QAction*>("32785")->isEnabled());
    QVERIFY(!menu->findChild<QAction*>("32786")->isEnabled());
    QVERIFY(menu->findChild<QAction*>("32787")->isEnabled());
    QCOMPARE(LabelText(w, "1030"), QString());
  }

  void readFillsTheEditorWithTheChip() {
    Open(SettingsFor("W25X40"));
    // 0x80000 = 524288 bytes, the 4 Mbit of this part. LoadChip and SetImage in the other W25X40
    // tests rely on the same size.
    const std::vector<uint8_t> chip = RandomBytes(0x80000, 1);
    LoadChip(chip);
    ModalAnswerer answerer;
    Click("1027");
    QVERIFY(Image() == chip);
    // The exact sequence is compared, so an additional, missing or reordered status text fails the
    // test.
    QCOMPARE(m_window->statusTexts, Texts({kStatusReading, kStatusRefreshing, kStatusReadDone}));
    QVERIFY(answerer.boxTexts.empty());
    auto* progress = Find<QProgressBar>(m_window.get(), "1029");
    QCOMPARE(progress->value(), progress->maximum());
    QCOMPARE(progress->text(), QString("100%"));
    for (const char* id : {"1027", "1003", "1028", "1032", "1081"}) QVERIFY2(Enabled(id), id);
    QVERIFY(m_window->DumpEditor()->isEnabled());
    QVERIFY(!m_window->OperationRunning());
  }

  // The chip starts as all zeros. Programming NOR flash only turns 1 bits into 0, so the random
  // image can arrive intact only if the erase really ran before the write.
  void writeWithAutomaticEraseThenVerify() {
    Open(SettingsFor("W25X40", "AutoErase=1\n"));
    Sim("fill " + std::string(kSimulatedSerial) + " 0x00");
    const std::vector<uint8_t> image = RandomBytes(0x80000, 2);
    SetImage(image);
    ModalAnswerer answerer;
    Click("1003");
    // The writing text appears twice because the automatic erase shows its own text in between.
    QCOMPARE(m_window->statusTexts,
             Texts({kStatusWriting, kStatusErasing, kStatusWriting, kStatusWriteDone}));
    QVERIFY(answerer.boxTexts.empty());
    QVERIFY(Chip() == image);
    // Cleared so that the next comparison sees the texts of the verify alone.
    m_window->statusTexts.clear();
    Click("1028");
    QCOMPARE(m_window->statusTexts, Texts({kStatusVerifying, kStatusVerifyOk}));
    QCOMPARE(answerer.boxTexts, std::vector<QString>{"ベリファイ OK!"});
    QCOMPARE(answerer.boxButtons, std::vector<QString>{"OK"});
  }

  // Two bytes of the chip differ from the image, at 0x1234 and at 0x7000. The box has to name the
  // lower address only, with the byte read from the chip.
  void verifyDifferenceShowsAddressAndByte() {
    Open(SettingsFor("W25X40"));
    std::vector<uint8_t> image(0x80000, 0xFF);
    image[0x1234] = 0x5A;
    LoadChip(image);
    // The simulator sets the byte directly instead of programming it: 5A programmed with A5 would
    // give 5A & A5 = 00, while the box below expects A5.
    Sim("write " + std::string(kSimulatedSerial) + " 0x1234 A5");
    Sim("write " + std::string(kSimulatedSerial) + " 0x7000 00");
    SetImage(image);
    ModalAnswerer answerer;
    Click("1028");
    QCOMPARE(answerer.boxTexts,
             std::vector<QString>{"ベリファイ エラー : Address = 01234, Read data = A5"});
    QCOMPARE(m_window->statusTexts.back(), std::string(kStatusVerifyFailed));
    QCOMPARE(LabelText(m_window.get(), "1030"), QString(kStatusVerifyFailed));
    // Verifying must not overwrite the editor's image with what it read.
    QCOMPARE(Image()[0x1234], uint8_t{0x5A});
  }

  // The 2000 ms before an SPI write without automatic erase pass in the event loop: the
  // window keeps turning, stays locked, ignores a second start and refuses to close.
  void writeWaitsTwoSecondsWithTheWindowLocked() {
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    const std::vector<uint8_t> image = RandomBytes(0x80000, 3);
    SetImage(image);
    // Compared with each other at the end: the lock and the wait cursor must have been there in
    // every turn of the probe, not just in some.
    int turns = 0, lockedTurns = 0, waitCursorTurns = 0;
    bool closedMeanwhile = false;
    QTimer probe;
    probe.setInterval(50);
    connect(&probe, &QTimer::timeout, this, [&] {
      ++turns;
      bool locked = !Enabled("1027") && !Enabled("1003") && !Enabled("1028") &&
                    !Enabled("1032") && !Enabled("1081") && !w->DumpEditor()->isEnabled();
      // The top-level menus are locked as well, or a menu command could change the part in the
      // middle of the write.
      for (QAction* menu : Find<QMenuBar>(w, "129")->actions()) locked = locked && !menu->isEnabled();
      if (locked) ++lockedTurns;
      if (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor)
        ++waitCursorTurns;
      // The fifth turn comes after about 250 ms, well inside the 2000 ms wait, so these calls meet
      // a running operation.
      if (turns == 5) {
        w->OnRead();    // a second start, past the disabled button
        w->OnErase();
        w->close();     // refused while the operation runs
        closedMeanwhile = !w->isVisible();
      }
    });
    probe.start();
    QElapsedTimer clock;
    clock.start();
    Click("1003");
    const qint64 took = clock.elapsed();
    probe.stop();
    // Click returns when the write is over, so the measured time includes the whole wait.
    QVERIFY2(took >= 2000, QByteArray::number(took));
    // 2000 ms / 50 ms gives about 40 turns; 15 leaves room for a busy machine and still shows that
    // the loop was not blocked.
    QVERIFY2(turns >= 15, QByteArray::number(turns));  // about 40 on an idle machine
    QCOMPARE(lockedTurns, turns);
    QCOMPARE(waitCursorTurns, turns);
    QVERIFY(!closedMeanwhile);
    QVERIFY(w->isVisible());
    // Just the two texts of the write: a started read or erase would have added its own.
    QCOMPARE(w->statusTexts, Texts({kStatusWriting, kStatusWriteDone}));
    QVERIFY(Chip() == image);
    // Closing saves the settings, so an unchanged file shows that the refused close stopped before
    // that step.
    QCOMPARE(ReadFileText(m_settingsPath), SettingsFor("W25X40"));
    // Null means that each override cursor set during the write was also taken back.
    QVERIFY(QApplication::overrideCursor() == nullptr);
    for (const char* id : {"1027", "1003", "1028", "1032", "1081"}) QVERIFY2(Enabled(id), id);
    for (QAction* menu : Find<QMenuBar>(w, "129")->actions()) QVERIFY(menu->isEnabled());
  }

  // The answerer has no sector handler here and so cancels the dialog. That has to end the write
  // too, without a message box.
  void automaticEraseCancelledInTheSectorDialog() {
    RecordingWindow* w = Open(SettingsFor("W25X40", "AutoErase=1\n"));
    Find<QComboBox>(w, "1119")->setCurrentIndex(1);  // SER
    Sim("fill " + std::string(kSimulatedSerial) + " 0x00");
    SetImage(RandomBytes(0x80000, 4));
    ModalAnswerer answerer;
    Click("1003");
    QCOMPARE(answerer.sectorDialogs, 1);
    QVERIFY(answerer.boxTexts.empty());
    // The last entry is the empty text: after a cancel the status line is cleared rather than
    // showing a failure.
    QCOMPARE(w->statusTexts, Texts({kStatusWriting, kStatusErasing, ""}));
    QCOMPARE(LabelText(w, "1030"), QString());
    // Still the zeros from the fill, so neither the erase nor the write reached the chip.
    QVERIFY(Chip() == std::vector<uint8_t>(0x80000, 0x00));
  }

  // Erases 10000h to 1FFFFh, both ends included: 64 KB, or 16 sectors of 4 KB. The bytes on either
  // side must keep the zeros from the fill.
  void sectorEraseOfTheDialogsRange() {
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    Find<QComboBox>(w, "1119")->setCurrentIndex(1);  // SER, 4 KB
    Sim("fill " + std::string(kSimulatedSerial) + " 0x00");
    ModalAnswerer answerer;
    answerer.onSectorDialog = [](QDialog* dialog) {
      // One range of the default 4 KB sectors, through the dialog's own fields and buttons.
      QTest::keyClicks(dialog->findChild<QLineEdit*>("1039"), "10000h");
      QTest::keyClicks(dialog->findChild<QLineEdit*>("1040"), "1FFFFh");
      QTest::mouseClick(dialog->findChild<QPushButton*>("1114"), Qt::LeftButton);
      QCOMPARE(dialog->findChild<QListWidget*>("1113")->count(), 1);
      QTest::mouseClick(dialog->findChild<QPushButton*>("1"), Qt::LeftButton);
    };
    Click("1032");
    QCOMPARE(answerer.sectorDialogs, 1);
    QCOMPARE(answerer.boxTexts, std::vector<QString>{});
    QCOMPARE(w->statusTexts, Texts({kStatusErasing, kStatusEraseDone}));
    std::vector<uint8_t> expected(0x80000, 0x00);
    // The end iterator is exclusive, so 0x20000 here matches the last address 1FFFFh typed into
    // the dialog.
    std::fill(expected.begin() + 0x10000, expected.begin() + 0x20000, 0xFF);
    const std::vector<uint8_t> chip = Chip();
    // Finds the first differing address for the failure message, where a plain comparison would
    // only say "not equal". It reads as many bytes of expected as chip has, so both need the same
    // size.
    const auto differ = std::mismatch(chip.begin(), chip.end(), expected.begin());
    QVERIFY2(differ.first == chip.end(),
             qPrintable(QString("first difference at %1").arg(differ.first - chip.begin(), 0, 16)));
  }

  // With chip erase selected, no sector dialog may open.
  void eraseWithChipErase() {
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    QCOMPARE(Find<QComboBox>(w, "1119")->currentText(), QString("CER"));
    Sim("fill " + std::string(kSimulatedSerial) + " 0x00");
    const std::vector<uint8_t> image = RandomBytes(0x80000, 5);
    SetImage(image);
    ModalAnswerer answerer;
    Click("1032");
    QCOMPARE(answerer.sectorDialogs, 0);
    QVERIFY(answerer.boxTexts.empty());
    QCOMPARE(w->statusTexts, Texts({kStatusErasing, kStatusEraseDone}));
    QVERIFY(Chip() == std::vector<uint8_t>(0x80000, 0xFF));
    QVERIFY(Image() == image);  // the erase leaves the image alone
  }

  // The simulator is told to behave as if the supply were missing, so the adapter call itself
  // fails. The window has to show the code and become usable again.
  void failedReadShowsTheResultCodeBox() {
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    Sim("fault " + std::string(kSimulatedSerial) + " no-supply");
    ModalAnswerer answerer;
    Click("1027");
    // The expected box text is built from the code the control stored, so the test does not depend
    // on which error number the fault produces.
    const ResultCode code = w->Control()->m_result;
    QVERIFY(code != RC_SUCCESS);
    QCOMPARE(answerer.boxTexts, std::vector<QString>{QString::fromStdString(FormatResultCodeBox(code))});
    QVERIFY(answerer.boxTexts.front().startsWith("KOR-TARVIK エラー: -"));
    QCOMPARE(w->statusTexts, Texts({kStatusReading, kStatusReadFailed}));
    QVERIFY(Enabled("1027"));
  }

  // Ultra Fast-mode I2C runs in one direction only, from controller to target, so nothing can be
  // read back. Write and erase stay available, read and verify do not.
  void ultraFastModeKeepsReadAndVerifyDisabled() {
    RecordingWindow* w = Open(SettingsFor("24LC256", "I2C_Mode=2\n"));
    auto readVerifyOff = [&] { return !Enabled("1027") && !Enabled("1028") && Enabled("1003") && Enabled("1032"); };
    QVERIFY(readVerifyOff());
    QCOMPARE(LabelText(w, "1085"), QString("Ultra Fast-mode"));
    ModalAnswerer answerer;
    const std::vector<uint8_t> image = RandomBytes(32768, 6);
    SetImage(image);
    Click("1003");
    QCOMPARE(w->statusTexts.back(), std::string(kStatusWriteDone));
    // Checked again after each operation, because unlocking the window at its end must not switch
    // these two buttons on.
    QVERIFY(readVerifyOff());
    Click("1032");
    QCOMPARE(w->statusTexts.back(), std::string(kStatusEraseDone));
    QVERIFY(readVerifyOff());
    QVERIFY(answerer.boxTexts.empty());
    // A click on the disabled buttons starts nothing.
    const std::vector<std::string> before = w->statusTexts;
    Click("1027");
    Click("1028");
    QCOMPARE(w->statusTexts, before);
    QVERIFY(readVerifyOff());
  }

  // Only unit 0 has a simulated adapter. Choosing unit 3 must show the text for no serial number,
  // and going back must bring the number up again.
  void unitChangeShowsTheSerialNumber() {
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    auto* units = Find<QComboBox>(w, "1081");
    QCOMPARE(units->count(), 256);
    QCOMPARE(units->itemText(0), QString("0"));
    QCOMPARE(units->itemText(255), QString("255"));
    QCOMPARE(LabelText(w, "1106"), QString("S/N : [-0001]"));
    units->setCurrentIndex(3);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the signal is sent by name.
    QMetaObject::invokeMethod(units, "activated", Q_ARG(int, 3));
    QCOMPARE(w->Control()->m_unitId, 3);
    QCOMPARE(w->State().m_selectedUnit, 3);
    QCOMPARE(LabelText(w, "1106"), QString(kNoSerialText));
    units->setCurrentIndex(0);
    QMetaObject::invokeMethod(units, "activated", Q_ARG(int, 0));
    QCOMPARE(w->Control()->m_unitId, 0);
    QCOMPARE(LabelText(w, "1106"), QString("S/N : [-0001]"));
  }

  // Runs without simulation and expects no real adapter on the machine. The unit list stays
  // enabled, so that another unit can be chosen.
  void unitWithoutAdapterShowsDeviceNotFound() {
    RecordingWindow* w = Open(SettingsFor("W25X40"), false);
    QCOMPARE(w->windowTitle().endsWith(kSimulatedCaption), false);
    QCOMPARE(LabelText(w, "1106"), QString(kNoSerialText));
    QVERIFY(Enabled("1081"));
  }

  // A QDialog closes on Escape and presses its default button on Enter. Here neither key may close
  // the window, start an operation or save the settings.
  void enterAndEscapeDoNothing() {
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    const std::string settings = ReadFileText(m_settingsPath);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
      QTest::keyClick(w, key);
      QVERIFY(w->isVisible());
    }
    QVERIFY(w->statusTexts.empty());
    QCOMPARE(ReadFileText(m_settingsPath), settings);
  }

  void closeSavesTheSettings() {
    RecordingWindow* w = Open(SettingsFor("24LC256", "I2C_Mode=1\n"));
    w->move(40, 60);
    // Lets the event loop deliver the move before the window closes and its position is saved.
    QTest::qWait(20);
    w->close();
    QVERIFY(!w->isVisible());
    // Closing already lets go of the editor and the control, although the window object lives on.
    // Helpers such as Image and SetImage cannot be used from here on.
    QVERIFY(w->DumpEditor() == nullptr);
    QVERIFY(w->Control() == nullptr);
    const std::string saved = ReadFileText(m_settingsPath);
    const PartIndex part = FindShippedPart("24LC256");
    // The position is compared with what the window itself reports instead of with 40, since the
    // platform may place it elsewhere.
    for (const std::string& line :
         {std::string("Interface=1"), "Manufacturer=" + std::to_string(part.manufacturer),
          "PartNumber=" + std::to_string(part.part), std::string("I2C_Mode=1"),
          std::string("Instrument=1"), "LastPosX=" + std::to_string(w->pos().x())})
      QVERIFY2(saved.find(line) != std::string::npos, (line + " in\n" + saved).c_str());
  }

  // --simulate works on a KOR-TARVIK2 whatever the settings name, and leaves them naming it.
  void simulationKeepsTheAdapterModelOfTheSettings() {
    std::string settings = SettingsFor("W25X40");
    settings.replace(settings.find("Instrument=1"), 12, "Instrument=0");
    RecordingWindow* w = Open(settings);
    // The legacy adapter of the settings is the one simulated, and the caption names it.
    QCOMPARE(Find<QGroupBox>(w, "1073")->title(), QString("KOR-TARVIK SPI 設定"));
    QVERIFY2(w->windowTitle().endsWith(kSimulatedLegacyCaption), qPrintable(w->windowTitle()));
    QVERIFY(!Enabled("1081"));
    QVERIFY(w->State().m_instrument == kInstrumentTarvik);
    ModalAnswerer answerer;
    Click("1032");
    QCOMPARE(w->statusTexts.back(), std::string(kStatusEraseDone));
    // The job reached the simulated legacy adapter: what it reads back is the erased chip.
    SetImage(std::vector<uint8_t>(w->DumpEditor()->BufferSize(), 0));
    Click("1027");
    QCOMPARE(w->statusTexts.back(), std::string(kStatusReadDone));
    QVERIFY(Image() == std::vector<uint8_t>(w->DumpEditor()->BufferSize(), 0xFF));
    w->close();
    const std::string saved = ReadFileText(m_settingsPath);
    QVERIFY2(saved.find("Instrument=0") != std::string::npos, saved.c_str());
  }

  // The same settings as in the test before, but without simulation, so the older model named
  // there is really used. It has no units to choose from and an empty serial label, while the
  // operation buttons follow the selected part alone.
  void legacyAdapterHasNoUnitList() {
    std::string settings = SettingsFor("W25X40");
    settings.replace(settings.find("Instrument=1"), 12, "Instrument=0");
    RecordingWindow* w = Open(settings, false);
    QCOMPARE(Find<QGroupBox>(w, "1073")->title(), QString("KOR-TARVIK SPI 設定"));
    QVERIFY(!Enabled("1081"));
    QCOMPARE(LabelText(w, "1106"), QString());
    for (const char* id : {"1027", "1003", "1028", "1032"}) QVERIFY2(Enabled(id), id);
  }

  // Qt's own buttons speak Japanese, as every other text of the program.
  // --lang en: the window's own texts, the core's texts (panel, status words, the result-code
  // box) and the menus in English; the flows still report their words as written.
  void windowInEnglish() {
    QTranslator own, qt;
    const std::string program = std::string(std::getenv("CHIPWRIGHT_BIN_DIR")) + "/chipwright";
    UseWindowLanguage("en", program, &own, &qt);
    struct Restore {
      QTranslator* translator;
      ~Restore() {
        QCoreApplication::removeTranslator(translator);
        platform::UseLanguage(platform::Language::kUntranslated, "");
      }
    } restore{&own};
    QCOMPARE(platform::CurrentLanguage(), platform::Language::kEnglish);
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    const QList<QAction*> menus = w->findChild<QMenuBar*>("129")->actions();
    QCOMPARE(menus.size(), 4);
    QCOMPARE(menus[0]->text(), QString("&File"));
    QCOMPARE(menus[3]->text(), QString("&Help"));
    QCOMPARE(Find<QPushButton>(w, "1027")->text(), QString("Read"));
    QCOMPARE(Find<QPushButton>(w, "smartWriteButton")->text(), QString("Smart Write"));
    QCOMPARE(Find<QGroupBox>(w, "1007")->title(), QString("Part"));
    QVERIFY2(Find<QGroupBox>(w, "1073")->title().endsWith(" SPI settings"), qPrintable(Find<QGroupBox>(w, "1073")->title()));
    QVERIFY2(w->windowTitle().startsWith("Chipwright  Ver."), qPrintable(w->windowTitle()));
    Sim("fault " + std::string(kSimulatedSerial) + " no-supply");
    ModalAnswerer answerer;
    Click("1027");
    QCOMPARE(answerer.boxTexts.size(), std::size_t{1});
    QVERIFY2(answerer.boxTexts.front().startsWith("KOR-TARVIK error: -"), qPrintable(answerer.boxTexts.front()));
    QCOMPARE(w->statusTexts, Texts({kStatusReading, kStatusReadFailed}));
    QCOMPARE(LabelText(w, "1030"), QString("Read failed"));
    // Nothing outside ASCII on the panel but the micro sign of the interval ("0 μsec").
    for (QLabel* label : w->findChildren<QLabel*>()) {
      for (QChar c : label->text())
        QVERIFY2(c.unicode() < 0x80 || c.unicode() == 0xB5 || c.unicode() == 0x3BC, qPrintable(label->text()));
    }
  }

  // --lang ja: the original texts, and a font with Japanese glyphs where one is installed.
  void windowInJapaneseTakesAJapaneseFont() {
    const QFont before = QApplication::font();
    QTranslator own, qt;
    const std::string program = std::string(std::getenv("CHIPWRIGHT_BIN_DIR")) + "/chipwright";
    UseWindowLanguage("ja", program, &own, &qt);
    struct Restore {
      QTranslator* translator;
      QFont font;
      ~Restore() {
        QCoreApplication::removeTranslator(translator);
        QApplication::setFont(font);
        platform::UseLanguage(platform::Language::kUntranslated, "");
      }
    } restore{&qt, before};
    QCOMPARE(platform::CurrentLanguage(), platform::Language::kJapanese);
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    QCOMPARE(Find<QPushButton>(w, "1027")->text(), QString("読み出し"));
    QCOMPARE(Find<QGroupBox>(w, "1007")->title(), QString("デバイス情報"));
    if (!QFontDatabase::hasFamily("Noto Sans CJK JP")) QSKIP("fonts-noto-cjk is not installed");
    QCOMPARE(QApplication::font().family(), QString("Noto Sans CJK JP"));
  }

  // Qt's own buttons speak Japanese, as every other text of the program.
  void questionBoxesHaveJapaneseButtons() {
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    ModalAnswerer answerer;
    // The return value is not needed: the answerer clicks Yes, and only the recorded button texts
    // matter.
    w->AskYesNo("?", kProgramCaption, MessageIcon::kQuestion);
    QCOMPARE(answerer.boxButtons.size(), std::size_t{1});
    const QStringList buttons = answerer.boxButtons.front().split('|');
    // The shortcut letter may or may not be part of the text, so both forms are accepted.
    QVERIFY2(buttons.contains("はい(&Y)") || buttons.contains("はい"), qPrintable(buttons.join(',')));
    QVERIFY2(buttons.contains("いいえ(&N)") || buttons.contains("いいえ"), qPrintable(buttons.join(',')));
  }

  // The GUI thread during a whole 16 MiB read at a real chip's pace: a timer of 5 ms records
  // the longest stretch in which the event loop did not turn.
  void guiThreadKeepsTurningDuringSixteenMebibyteRead() {
    RecordingWindow* w = Open(SettingsFor("W25Q128JV-IQ", "SPI_Mode=2\n"), true, "realistic");
    QCOMPARE(w->DumpEditor()->BufferSize(), 16 * 1024 * 1024);
    Sim("fill " + std::string(kSimulatedSerial) + " 0x5A");
    // The 16 bytes fill 0xFFFFF0 to 0xFFFFFF, the very end of the 16 MiB. With 01 and EF found at
    // their places below, the read covered the chip up to its last byte.
    Sim("write " + std::string(kSimulatedSerial) + " 0xFFFFF0 0123456789ABCDEF0123456789ABCDEF");
    QElapsedTimer sinceLast;
    qint64 longest = 0;
    int ticks = 0;
    QString figures;
    QTimer probe;
    probe.setInterval(5);
    connect(&probe, &QTimer::timeout, this, [&] {
      // The clock is not valid before the first turn, so the time up to that turn is not counted
      // as a gap.
      if (sinceLast.isValid()) longest = std::max(longest, sinceLast.elapsed());
      sinceLast.restart();
      ++ticks;
      // Keeps the last text that was not empty, so the figures can still be checked after the read
      // is over.
      if (!LabelText(w, "statusFigures").isEmpty()) figures = LabelText(w, "statusFigures");
    });
    // A thread that only sleeps 5 ms at a time sees what a loaded machine alone costs: the
    // GUI thread may lag behind by as much, but not by 50 ms more.
    std::atomic<bool> reading{true};
    std::atomic<qint64> machineLongest{0};
    // Nothing that can return early, such as QVERIFY, may stand between here and the join:
    // destroying a thread that is still joinable ends the program.
    std::thread reference([&] {
      QElapsedTimer since;
      since.start();
      while (reading) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Only this thread writes the value, so reading and storing it in two steps loses nothing;
        // it is atomic for the read from the GUI thread.
        machineLongest = std::max<qint64>(machineLongest, since.restart());
      }
    });
    probe.start();
    QElapsedTimer clock;
    clock.start();
    Click("1027");
    const qint64 took = clock.elapsed();
    probe.stop();
    // The flag ends the loop after at most one more sleep. The join also keeps the thread from
    // using these local variables after the test has returned.
    reading = false;
    reference.join();
    qInfo("16 MiB read: %lld ms, %d turns of the 5 ms timer, longest gap %lld ms (a sleeping "
          "thread's longest: %lld ms); figures '%s'",
          took, ticks, longest, machineLongest.load(), qPrintable(figures));
    QCOMPARE(w->statusTexts.back(), std::string(kStatusReadDone));
    const std::vector<uint8_t> image = Image();
    QCOMPARE(image[0], uint8_t{0x5A});
    QCOMPARE(image[0xFFFFF0], uint8_t{0x01});
    QCOMPARE(image[0xFFFFFF], uint8_t{0xEF});
    // If the sleeping thread lagged by 12 ms at worst, the GUI thread may have stood still for
    // less than 62 ms.
    QVERIFY2(longest < 50 + machineLongest, QByteArray::number(longest));
    // On average more than one turn per 50 ms: a read of 5000 ms needs more than 100.
    QVERIFY(ticks > took / 50);
    // The last figures before the end: the rate and the time left.
    QVERIFY2(QRegularExpression("^[0-9.]+ MiB/s(  残り 0:0[0-9])?$").match(figures).hasMatch(),
             qPrintable(figures));
  }

  // ---- Menu commands ----

  void Trigger(const char* id) { Find<QMenuBar>(m_window.get(), "129")->findChild<QAction*>(id)->trigger(); }

  // Chooses an entry as a user would, by its full text. The signal is emitted by hand because
  // setCurrentIndex does not send activated. A missing entry ends the test program with its text
  // in the message.
  static void ChooseInList(QDialog* dialog, const char* id, const QString& text) {
    auto* list = Find<QComboBox>(dialog, id);
    const int row = list->findText(text);
    if (row < 0) qFatal("no entry %s", qPrintable(text));
    list->setCurrentIndex(row);
    emit list->activated(row);
  }

  void databasePartChosenThroughTheMenu() {
    RecordingWindow* w = Open("[KOR_TARVIK]\nInstrument=1\n");
    QVERIFY(!Enabled("1003"));
    ModalAnswerer answerer;
    answerer.onDialog["131"] = [](QDialog* dialog) {
      QCOMPARE(dialog->windowTitle(), QString("EEPROM I2Cデバイス選択"));
      auto* filter = dialog->findChild<QLineEdit*>("filter");
      filter->setText("24LC256");
      Find<QPushButton>(dialog, "1")->click();
    };
    Trigger("32789");
    QCOMPARE(answerer.dialogsSeen, std::vector<QString>{"131"});
    QCOMPARE(LabelText(w, "1020"), QString("24LC256"));
    QCOMPARE(w->State().m_interface, kInterfaceI2c);
    QVERIFY(Enabled("1027") && Enabled("1003") && Enabled("1028") && Enabled("1032"));
    QVERIFY(Find<QMenuBar>(w, "129")->findChild<QAction*>("32785")->isEnabled());
    // The simulated adapter now holds that part: a write and a read of it go through.
    const std::vector<uint8_t> bytes = RandomBytes(32768, 11);
    SetImage(bytes);
    Click("1003");
    QVERIFY(Chip() == bytes);
  }

  // A custom SPI Flash defined in its dialog and kept, chosen again after a restart, then
  // written, read back and verified.
  void customSpiPartKeptAcrossARestart() {
    Open("[KOR_TARVIK]\nInstrument=1\nSPI_Freq=20000\n");
    ModalAnswerer answerer;
    // Choosing this entry leads on to the dialog for custom parameters, so the handler does not
    // press OK here.
    answerer.onDialog["131"] = [](QDialog* dialog) {
      ChooseInList(dialog, "1008", "(Custom parameters)");
    };
    answerer.onDialog["134"] = [](QDialog* dialog) {
      Find<QComboBox>(dialog, "1066")->setEditText("MyFlash");
      ChooseInList(dialog, "1060", "4096K bit = 512K byte");
      ChooseInList(dialog, "1061", "256 byte");
      ChooseInList(dialog, "1067", "3");
      // Pairs of field id and the opcode text typed into it, in the form "03h" with the trailing
      // h.
      const char* opcodes[][2] = {{"1059", "03h"}, {"1051", "02h"}, {"1052", "04h"},
                                  {"1053", "06h"}, {"1054", "05h"}, {"1055", "01h"},
                                  {"1109", "20h"}, {"1108", "D8h"}, {"1107", "52h"}, {"1102", "C7h"}};
      Find<QCheckBox>(dialog, "1101")->setChecked(true);
      for (auto [id, text] : opcodes) Find<QLineEdit>(dialog, id)->setText(text);
      Find<QPushButton>(dialog, "1068")->click();  // kept; its box is answered with OK
      Find<QPushButton>(dialog, "1")->click();
    };
    Trigger("32788");
    QCOMPARE(answerer.dialogsSeen, (std::vector<QString>{"131", "134"}));
    QVERIFY(std::find(answerer.boxTexts.begin(), answerer.boxTexts.end(),
                      QString("MyFlash\n\nを保存しました。")) != answerer.boxTexts.end());
    // Manufacturer -1 marks a custom part, and the part index is then the number in its key: 1
    // belongs to Device001.
    QCOMPARE(m_window->State().m_manufacturerIndex, -1);
    QCOMPARE(m_window->State().m_partIndex, 1);
    QCOMPARE(LabelText(m_window.get(), "1031"), QString("(Custom Parameters)"));

    const std::string saved = ReadFileText(m_settingsPath);
    QVERIFY2(saved.find("Device001_Name=MyFlash") != std::string::npos, saved.c_str());
    Reopen();
    QCOMPARE(LabelText(m_window.get(), "1020"), QString("MyFlash  (FLASH)"));
    // The new window knows the part only from the settings file, so the size shows that the
    // definition was saved and read back.
    QCOMPARE(m_window->State().m_currentSpiDevice.memorySize, 512 * 1024);
    WriteReadVerify(512 * 1024);
  }

  // The same for a custom I2C EEPROM.
  void customI2cPartKeptAcrossARestart() {
    Open("[KOR_TARVIK]\nInstrument=1\nI2C_Freq=400\n");
    ModalAnswerer answerer;
    answerer.onDialog["131"] = [](QDialog* dialog) {
      ChooseInList(dialog, "1008", "(Custom parameters)");
    };
    answerer.onDialog["135"] = [](QDialog* dialog) {
      Find<QComboBox>(dialog, "1069")->setEditText("MyEeprom");
      ChooseInList(dialog, "1070", "64K bit = 8K byte");
      ChooseInList(dialog, "1071", "32 byte");
      ChooseInList(dialog, "1062", "2");
      Find<QLineEdit>(dialog, "1050")->setText("A0h");
      Find<QPushButton>(dialog, "1003")->click();
      Find<QPushButton>(dialog, "1")->click();
    };
    Trigger("32789");
    QCOMPARE(answerer.dialogsSeen, (std::vector<QString>{"131", "135"}));
    QCOMPARE(m_window->State().m_partIndex, 1);
    Reopen();
    QCOMPARE(m_window->State().m_interface, kInterfaceI2c);
    QCOMPARE(m_window->State().m_currentI2cDevice.memorySize, 8192);
    QCOMPARE(m_window->State().m_currentI2cDevice.deviceAddress, 0xA0);
    WriteReadVerify(8192);
  }

  void cancelledCustomDialogDeselectsADeletedCustomPart() {
    Open("[Device]\nInterface=1\nManufacturer=-1\nPartNumber=1\n"
         "[KOR_TARVIK]\nInstrument=1\n"
         "[I2CCustomDevice]\nDevice001_Name=Mine\nDevice001_MemorySize=256\n"
         "Device001_PageSize=8\nDevice001_DeviceAddress=A0h\nDevice001_AddressType=1\n");
    QCOMPARE(LabelText(m_window.get(), "1020"), QString("Mine"));
    ModalAnswerer answerer;
    answerer.onDialog["131"] = [](QDialog* dialog) {
      ChooseInList(dialog, "1008", "(Custom parameters)");
    };
    answerer.onDialog["135"] = [](QDialog* dialog) {
      Find<QComboBox>(dialog, "1069")->setEditText("Mine");
      Find<QPushButton>(dialog, "1072")->click();  // the question is answered Yes
      dialog->reject();
    };
    Trigger("32789");
    QCOMPARE(m_window->State().m_interface, kInterfaceNone);
    QCOMPARE(LabelText(m_window.get(), "1020"), QString());
    QVERIFY(!Enabled("1003"));
  }

  // Confirming the adapter settings refreshes the panel, but must not enable operations that still
  // have no part to work on.
  void settingsConfirmedWithoutAPartKeepTheButtonsDisabled() {
    RecordingWindow* w = Open("[KOR_TARVIK]\nInstrument=1\n");
    ModalAnswerer answerer;
    answerer.onDialog["132"] = [](QDialog* dialog) { Find<QPushButton>(dialog, "1")->click(); };
    Trigger("32790");
    QCOMPARE(answerer.dialogsSeen, std::vector<QString>{"132"});
    for (const char* id : {"1027", "1003", "1028", "1032"}) QVERIFY2(!Enabled(id), id);
    // The library names an adapter by the last five characters of its serial.
    QCOMPARE(LabelText(w, "1106"),
             QString("S/N : [%1]").arg(QString(kSimulatedSerial).right(5)));
  }

  void ultraFastModeFromTheSettingsDisablesReadAndVerifyAtOnce() {
    Open(SettingsFor("24LC256"));
    QVERIFY(Enabled("1027"));
    ModalAnswerer answerer;
    answerer.onDialog["132"] = [](QDialog* dialog) {
      ChooseInList(dialog, "1083", "Ultra Fast-mode");
      Find<QPushButton>(dialog, "1")->click();
    };
    Trigger("32790");
    QCOMPARE(m_window->State().m_adapterSettings.I2C_Mode, kI2cUltraFast);
    QVERIFY(!Enabled("1027"));
    QVERIFY(!Enabled("1028"));
    QVERIFY(Enabled("1003"));
  }

  void versionBoxNamesBothLibraries() {
    Open("[KOR_TARVIK]\nInstrument=1\n");
    ModalAnswerer answerer;
    QString libraries;
    answerer.onDialog["133"] = [&libraries](QDialog* dialog) {
      // The text is copied inside the handler, because the dialog is gone by the time the menu
      // command returns.
      libraries = dialog->findChild<QLabel*>("libraries")->text();
      Find<QPushButton>(dialog, "1")->click();
    };
    Trigger("32791");
    QVERIFY2(libraries.contains(QRegularExpression("libKORTARVIK2.so Version \\d+\\.\\d+\\.\\d+\\.\\d+")),
             qPrintable(libraries));
    QVERIFY2(libraries.contains("libtarvikapi.so Version"), qPrintable(libraries));
  }

  // ---- Image files ----

  // objcopy's Intel HEX and S-records of a raw image load equal to it through the File menu;
  // the window's own HEX and S-record files read back by objcopy equal it too.
  void imageFilesOfEveryFormatThroughTheFileMenu() {
    if (std::system("objcopy --version > /dev/null 2>&1") != 0) QSKIP("no objcopy");
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    const std::vector<uint8_t> raw = RandomBytes(512 * 1024, 21);
    const std::string rawPath = m_folder->Write("raw.bin", std::string(raw.begin(), raw.end()));
    for (const char* format : {"ihex", "srec"}) {
      const std::string made = m_folder->File(std::string("made.") + (format[0] == 'i' ? "hex" : "srec"));
      const std::string command =
          std::string("objcopy -I binary -O ") + format + " '" + rawPath + "' '" + made + "'";
      QCOMPARE(std::system(command.c_str()), 0);
      test_support::ScriptedPrompts prompts;
      w->DumpEditor()->SetPrompts(&prompts);
      ModalAnswerer answerer;
      SetImage(std::vector<uint8_t>(raw.size(), 0));
      prompts.answers = {made};
      Trigger("32785");
      QVERIFY2(Image() == raw, format);
      // Saved by the window in the same format, read back by objcopy.
      const std::string saved = m_folder->File(std::string("saved.") + (format[0] == 'i' ? "hex" : "s28"));
      prompts.answers = {saved};
      Trigger("32786");
      const std::string back = m_folder->File("back.bin");
      const std::string toRaw = std::string("objcopy -I ") + format + " -O binary '" + saved + "' '" + back + "'";
      QCOMPARE(std::system(toRaw.c_str()), 0);
      QVERIFY2(ReadFileText(back) == std::string(raw.begin(), raw.end()), format);
      w->DumpEditor()->SetPrompts(nullptr);
    }
  }

  // A file larger than the part is refused with both sizes; the image stays as it was.
  void fileLargerThanThePartIsRefused() {
    RecordingWindow* w = Open(SettingsFor("24LC256"));
    test_support::ScriptedPrompts prompts;
    w->DumpEditor()->SetPrompts(&prompts);
    const std::vector<uint8_t> before = Image();
    prompts.answers = {m_folder->Write("big.bin", std::string(40000, 'x'))};
    ModalAnswerer answerer;
    Trigger("32785");
    QCOMPARE(answerer.boxTexts.size(), std::size_t{1});
    QVERIFY2(answerer.boxTexts[0].contains("ファイルのサイズ (40000 バイト) がデバイスの容量 (32768 バイト) を超えています。"),
             qPrintable(answerer.boxTexts[0]));
    QVERIFY(Image() == before);
    w->DumpEditor()->SetPrompts(nullptr);
  }

  // The last eight files loaded or saved, newest first, in the File menu and in the settings
  // file; they come back after a restart, and choosing one loads it.
  void recentFilesInTheFileMenu() {
    const std::string settings = SettingsFor("24LC256");
    RecordingWindow* w = Open(settings);
    ModalAnswerer answerer;
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
      paths.push_back(m_folder->Write("f" + std::to_string(i) + ".bin", std::string(16, static_cast<char>(i))));
      QVERIFY(w->Files()->LoadPath(paths.back()));
    }
    QVERIFY(w->Files()->LoadPath(paths[5]));  // again: to the top, not twice
    const std::vector<std::string> expected = {paths[5], paths[9], paths[8], paths[7],
                                               paths[6], paths[4], paths[3], paths[2]};
    QVERIFY(w->Files()->RecentFiles() == expected);
    auto* menu = Find<QMenuBar>(w, "129")->findChild<QMenu*>("recentFiles");
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), qsizetype(8));
    QCOMPARE(menu->actions()[1]->text(), QString("&2 %1").arg(QString::fromStdString(paths[9])));
    const std::string saved = ReadFileText(m_settingsPath);
    // The program's own keys stay as they were; the list is a section of its own.
    QVERIFY2(saved.rfind(settings, 0) == 0, saved.c_str());
    QVERIFY2(saved.find("[RecentFiles]\nFile1=" + paths[5] + "\nFile2=" + paths[9]) != std::string::npos,
             saved.c_str());
    QVERIFY2(saved.find("File8=" + paths[2]) != std::string::npos && saved.find("File9") == std::string::npos,
             saved.c_str());
    Reopen();
    QVERIFY(m_window->Files()->RecentFiles() == expected);
    auto* again = Find<QMenuBar>(m_window.get(), "129")->findChild<QMenu*>("recentFiles");
    QVERIFY(again->menuAction()->isEnabled());
    again->findChild<QAction*>("recentFile3")->trigger();
    QCOMPARE(Image()[0], uint8_t(8));
    QCOMPARE(Image()[16], uint8_t(0xFF));
    // A file that went away (now third, after the one just loaded): its box says so, and it
    // leaves the list.
    QCOMPARE(m_window->Files()->RecentFiles()[2], paths[9]);
    QVERIFY(QFile::remove(QString::fromStdString(paths[9])));
    const std::size_t boxes = answerer.boxTexts.size();
    again->findChild<QAction*>("recentFile3")->trigger();
    QCOMPARE(answerer.boxTexts.size(), boxes + 1);
    QVERIFY(answerer.boxTexts.back().contains("No such file or directory"));
    QCOMPARE(m_window->Files()->RecentFiles().size(), std::size_t{7});
    QCOMPARE(m_window->Files()->RecentFiles()[2], paths[7]);
    QVERIFY(ReadFileText(m_settingsPath).find(paths[9]) == std::string::npos);
    // Without a part nothing can be loaded: the list is grayed as the load item is.
    m_window->close();
    m_window.reset();
    Open("[KOR_TARVIK]\nInstrument=1\n[RecentFiles]\nFile1=" + paths[0] + "\n");
    QVERIFY(!Find<QMenuBar>(m_window.get(), "129")->findChild<QMenu*>("recentFiles")->menuAction()->isEnabled());
  }

  // A file dropped onto the window loads as one chosen in the open dialog; anything else
  // dropped is turned away.
  void droppedFileIsLoaded() {
    RecordingWindow* w = Open(SettingsFor("24LC256"));
    const std::string path = m_folder->Write("drop.bin", "\x12\x34\x56");
    auto drag = [w](const QList<QUrl>& urls) {
      QMimeData data;
      data.setUrls(urls);
      const QPoint at(w->width() / 2, w->height() / 2);
      QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(w, &enter);
      if (!enter.isAccepted()) return false;
      QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(w, &drop);
      return drop.isAccepted();
    };
    ModalAnswerer answerer;
    QVERIFY(!drag({QUrl("https://example.com/x.bin")}));
    QVERIFY(!drag({QUrl::fromLocalFile(QString::fromStdString(path)),
                   QUrl::fromLocalFile(QString::fromStdString(path))}));
    QVERIFY(drag({QUrl::fromLocalFile(QString::fromStdString(path))}));
    QTRY_COMPARE(Image()[1], uint8_t(0x34));
    QCOMPARE(Image()[3], uint8_t(0xFF));
    QCOMPARE(answerer.boxTexts.size(), std::size_t{1});
    QVERIFY(answerer.boxTexts[0].contains(QString::fromStdString(path)));
  }

  // After a load and its boxes the keyboard is the dump's: typed digits change the image,
  // not the unit, also when the unit list had the focus before.
  void focusReturnsToTheDumpAfterALoad() {
    RecordingWindow* w = Open(SettingsFor("24LC256"));
    QApplication::setActiveWindow(w);
    Find<QComboBox>(w, "1081")->setFocus();
    QCOMPARE(w->focusWidget(), Find<QWidget>(w, "1081"));
    test_support::ScriptedPrompts prompts;
    w->DumpEditor()->SetPrompts(&prompts);
    prompts.answers = {m_folder->Write("a.bin", std::string(4, '\0'))};
    {
      ModalAnswerer answerer;
      Trigger("32785");
      QCOMPARE(answerer.boxTexts.size(), std::size_t{1});
    }
    QWidget* focus = w->focusWidget();
    QVERIFY(focus);
    QTest::keyClicks(focus, "12");
    QCOMPARE(Image()[0], uint8_t(0x12));
    QCOMPARE(Find<QComboBox>(w, "1081")->currentIndex(), 0);
    QCOMPARE(w->State().m_selectedUnit, 0);
    // A box of a failed load hands the keyboard back to the dump as well.
    Find<QComboBox>(w, "1081")->setFocus();
    prompts.answers = {m_folder->File("missing.bin")};
    {
      ModalAnswerer answerer;
      Trigger("32785");
      QCOMPARE(answerer.boxTexts.size(), std::size_t{1});
    }
    QCOMPARE(w->focusWidget(), static_cast<QWidget*>(w->DumpEditor()->View()));
    w->DumpEditor()->SetPrompts(nullptr);
  }

  // Another part while the image holds typed digits: asked first; No keeps part and image.
  void editedImageAsksBeforeAnotherPart() {
    RecordingWindow* w = Open(SettingsFor("24LC256"));
    QApplication::setActiveWindow(w);
    w->DumpEditor()->setFocus();
    QTest::keyClicks(w->DumpEditor()->View(), "AB");
    QCOMPARE(Image()[0], uint8_t(0xAB));
    auto choose = [](QDialog* dialog) {
      dialog->findChild<QLineEdit*>("filter")->setText("24LC512");
      Find<QPushButton>(dialog, "1")->click();
    };
    {
      ModalAnswerer answerer;
      answerer.answerNoTo = "編集内容は保存されていません";
      answerer.onDialog["131"] = choose;
      Trigger("32789");
      QCOMPARE(answerer.boxTexts.size(), std::size_t{1});
      QVERIFY(answerer.boxTexts[0].contains("デバイスを変更すると編集内容は失われます"));
    }
    QCOMPARE(LabelText(w, "1020"), QString("24LC256"));
    QCOMPARE(Image()[0], uint8_t(0xAB));
    {
      ModalAnswerer answerer;
      answerer.onDialog["131"] = choose;
      Trigger("32789");
      QCOMPARE(answerer.boxTexts.size(), std::size_t{1});
    }
    QCOMPARE(LabelText(w, "1020"), QString("24LC512"));
    QCOMPARE(Image()[0], uint8_t(0xFF));
    // A fresh image holds nothing to lose: no question.
    ModalAnswerer answerer;
    answerer.onDialog["131"] = [](QDialog* dialog) {
      dialog->findChild<QLineEdit*>("filter")->setText("24LC256");
      Find<QPushButton>(dialog, "1")->click();
    };
    Trigger("32789");
    QVERIFY(answerer.boxTexts.empty());
    QCOMPARE(LabelText(w, "1020"), QString("24LC256"));
  }

  // ---- Simulator options and the end of a run ----

  // A timing the simulator does not know and an image of another part's size end the start
  // with one box, before the window opens; the settings file is left as it was.
  void badSimulatorOptionsAreRefusedAtStart() {
    const std::string settings = SettingsFor("W25X40");
    m_settingsPath = m_folder->Write("Chipwright.ini", settings);
    const std::string image = m_folder->Write("other.bin", std::string(1000, '\0'));
    struct Case {
      const char* timing;
      std::string image;
      QString box;
    } cases[] = {
        {"bogus", "", QString("--sim-timing に指定された \"bogus\" は使えません。\ninstant、realistic、realistic:倍率 のいずれかを指定してください。")},
        {"instant", image,
         QString::fromStdString("--image に指定されたファイルはこのデバイスのイメージではありません。\n[" + image +
                                "]\nファイルの大きさ: 1000 バイト、デバイスの容量: 524288 バイト\n"
                                "(イメージは一つのデバイスのものです。ファイルを削除すると空のチップで始まります。)")},
    };
    for (const Case& c : cases) {
      WindowOptions options = OptionsHere(true, c.timing);
      options.simulatedImage = c.image;
      ModalAnswerer answerer;
      RecordingWindow window(options);
      QVERIFY(!window.OnInitDialog());
      QVERIFY(window.StartRefused());
      QVERIFY(!window.isVisible());
      QCOMPARE(answerer.boxTexts.size(), std::size_t{1});
      QCOMPARE(answerer.boxTexts[0], c.box);
      QCOMPARE(ReadFileText(m_settingsPath), settings);
    }
    // Without a part there is no chip for the image yet: the window opens, and the image is
    // checked against the part chosen later.
    m_settingsPath = m_folder->Write("Chipwright.ini", "[KOR_TARVIK]\nInstrument=1\n");
    WindowOptions options = OptionsHere();
    options.simulatedImage = image;
    ModalAnswerer answerer;
    RecordingWindow window(options);
    QVERIFY(window.OnInitDialog());
    QVERIFY(answerer.boxTexts.empty());
  }

  // A clock set in a simulated run on the legacy adapter's settings is not cut to that
  // adapter's limit at the next start: the model stays, the values it can hold are kept,
  // the one it cannot stays as it was.
  void simulatedRunKeepsTheSettingsItMade() {
    std::string settings = SettingsFor("W25X40");
    settings.replace(settings.find("Instrument=1"), 12, "Instrument=0");
    settings.replace(settings.find("SPI_Freq=20000"), 14, "SPI_Freq=8000");
    Open(settings);
    {
      ModalAnswerer answerer;
      answerer.onDialog["132"] = [](QDialog* dialog) {
        Find<QRadioButton>(dialog, "1079")->click();
        auto setText = [dialog](const char* id, const char* text) {
          Find<QAbstractSpinBox>(dialog, id)->findChild<QLineEdit*>()->setText(text);
        };
        setText("1035", "50000");
        setText("1037", "25");
        setText("1010", "800");
        Find<QPushButton>(dialog, "1")->click();
      };
      Trigger("32790");
      QCOMPARE(answerer.dialogsSeen, std::vector<QString>{"132"});
    }
    QCOMPARE(m_window->State().m_adapterSettings.SPI_Freq, 50000);
    m_window->close();
    m_window.reset();
    const std::string saved = ReadFileText(m_settingsPath);
    for (const char* line : {"Instrument=0", "SPI_Freq=8000", "SPI_Interval=25", "I2C_Freq=800"})
      QVERIFY2(saved.find(line) != std::string::npos, (std::string(line) + " in\n" + saved).c_str());
    RecordingWindow again(OptionsHere(false));
    QVERIFY(again.OnInitDialog());
    QCOMPARE(again.State().m_adapterSettings.SPI_Freq, 8000);
    QCOMPARE(again.State().m_adapterSettings.SPI_Interval, 25);
    QCOMPARE(again.State().m_adapterSettings.I2C_Freq, 800);
  }

  // The boxes at the end speak Japanese and name what failed and why.
  void failedSavesAtTheEndSayWhatFailed() {
    WindowOptions options = OptionsHere();
    const std::string folder = m_folder->File("images");
    QVERIFY(QDir().mkdir(QString::fromStdString(folder)));
    options.simulatedImage = folder + "/chip.bin";
    // A settings "file" that is a folder cannot be replaced.
    QVERIFY(QDir().mkdir(QString::fromStdString(m_folder->File("Chipwright.ini"))));
    m_window = std::make_unique<RecordingWindow>(options);
    QVERIFY(m_window->OnInitDialog());
    m_window->show();
    {
      // A part chosen, and its simulated chip changed, so that there is an image to save.
      ModalAnswerer answerer;
      answerer.onDialog["131"] = [](QDialog* dialog) {
        dialog->findChild<QLineEdit*>("filter")->setText("W25X40");
        Find<QPushButton>(dialog, "1")->click();
      };
      Trigger("32788");
      QCOMPARE(LabelText(m_window.get(), "1020"), QString("W25X40  (FLASH)"));
      SetImage(RandomBytes(512 * 1024, 3));
      Click("1003");
      QCOMPARE(m_window->statusTexts.back(), std::string(kStatusWriteDone));
    }
    QVERIFY(QDir(QString::fromStdString(folder)).removeRecursively());
    ModalAnswerer answerer;
    m_window->close();
    QCOMPARE(answerer.boxTexts.size(), std::size_t{2});
    QVERIFY2(answerer.boxTexts[0].startsWith("シミュレーションのチップイメージを保存できませんでした。\n理由: "),
             qPrintable(answerer.boxTexts[0]));
    QVERIFY2(answerer.boxTexts[1].startsWith("設定ファイルを保存できませんでした。\n理由: ") &&
                 answerer.boxTexts[1].contains("Chipwright.ini"),
             qPrintable(answerer.boxTexts[1]));
  }

  // With CHIPWRIGHT_SCREENSHOTS=FOLDER (under Xvfb with QT_QPA_PLATFORM=xcb), pictures of the
  // file commands and their boxes are saved there to be looked at.
  void screenshotsOfTheFileCommands() {
    const QString folder = qEnvironmentVariable("CHIPWRIGHT_SCREENSHOTS");
    if (folder.isEmpty()) QSKIP("CHIPWRIGHT_SCREENSHOTS not set");
    RecordingWindow* w = Open(SettingsFor("W25Q32JV-IQ", "SPI_Mode=2\n"));
    w->move(0, 0);
    const std::string rom = m_folder->Write("firmware.bin", std::string(4096, '\x5A'));
    const std::string hex = m_folder->Write("bootloader.hex", ":0400000001020304F2\n:00000001FF\n");
    const std::string bad = m_folder->Write("broken.hex", ":0400000001020304F2\n:0400040001020304FF\n:00000001FF\n");
    const std::string big = m_folder->Write("too-big.bin", std::string(5 * 1024 * 1024, '\0'));
    auto boxShot = [&folder](const char* name) {
      return [&folder, name](QMessageBox* box) {
        QTest::qWait(50);
        QVERIFY(box->grab().save(folder + "/" + name + ".png"));
      };
    };
    {
      ModalAnswerer answerer;
      QVERIFY(w->Files()->LoadPath(rom));
      QVERIFY(w->Files()->LoadPath(hex));
      answerer.onBox = boxShot("box-bad-record");
      QVERIFY(!w->Files()->LoadPath(bad));
      answerer.onBox = boxShot("box-too-large");
      QVERIFY(!w->Files()->LoadPath(big));
    }
    // The File menu with its recent files.
    QMenu* fileMenu = Find<QMenuBar>(w, "129")->actions().front()->menu();
    auto* recent = fileMenu->findChild<QMenu*>("recentFiles");
    fileMenu->popup(w->mapToGlobal(QPoint(8, Find<QMenuBar>(w, "129")->height())));
    QTest::qWait(100);
    recent->popup(fileMenu->geometry().topRight() + QPoint(0, fileMenu->actionGeometry(recent->menuAction()).top()));
    QTest::qWait(200);
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 1100, 400).save(folder + "/window-recent-files.png"));
    recent->hide();
    fileMenu->hide();
    // The open dialog's format choice.
    {
      ModalAnswerer answerer;
      answerer.onDialog["QFileDialog"] = [&folder](QDialog* dialog) {
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        QVERIFY(types);
        types->showPopup();
        QTest::qWait(200);
        const QRect area = dialog->frameGeometry().united(types->view()->window()->frameGeometry());
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                    .save(folder + "/file-dialog-formats.png"));
        types->hidePopup();
        dialog->reject();
      };
      auto prompts = MakeQtDialogPrompts();
      std::string format;
      QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
          dialog->setObjectName("QFileDialog");
      });
      prompts->ChooseFileToOpen(w, &format);
    }
    // The question before an edited image gives way to another part.
    {
      QTest::keyClicks(w->DumpEditor()->View(), "C0FFEE");
      ModalAnswerer answerer;
      answerer.answerNoTo = "編集内容";
      answerer.onBox = boxShot("box-discard-edits");
      answerer.onDialog["131"] = [](QDialog* dialog) {
        dialog->findChild<QLineEdit*>("filter")->setText("W25Q64JV-IQ");
        Find<QPushButton>(dialog, "1")->click();
      };
      Trigger("32788");
    }
    // The adapter settings with a number typed beyond the range, before OK.
    {
      ModalAnswerer answerer;
      answerer.onDialog["132"] = [&folder](QDialog* dialog) {
        Find<QAbstractSpinBox>(dialog, "1035")->findChild<QLineEdit*>()->setText("99999");
        QTest::qWait(50);
        QVERIFY(dialog->grab().save(folder + "/adapter-settings-typed.png"));
        dialog->reject();
      };
      Trigger("32790");
    }
    m_window->close();
    m_window.reset();
    // The refused start.
    ModalAnswerer answerer;
    answerer.onBox = boxShot("box-simulator-options");
    RecordingWindow refused(OptionsHere(true, "bogus"));
    QVERIFY(!refused.OnInitDialog());
  }

  // The window after reading a 4 MiB part; CHIPWRIGHT_SCREENSHOT names a PNG file to keep it.
  void windowAfterReadOfFourMebibytes() {
    RecordingWindow* w = Open(SettingsFor("W25Q32JV-IQ", "SPI_Mode=2\nAutoErase=1\n"));
    std::vector<uint8_t> chip(0x400000);
    // i * 7 alone would repeat every 256 bytes; adding i >> 8 makes neighbouring pages differ.
    // Byte 0 is 00 and byte 256 is 1793 & 0xFF = 01, so a page read from the wrong place shows up.
    for (std::size_t i = 0; i < chip.size(); ++i) chip[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    LoadChip(chip);
    Click("1027");
    QVERIFY(Image() == chip);
    QCOMPARE(LabelText(w, "1030"), QString(kStatusReadDone));
    // Every text can be read whole: no label is narrower than its text, and none overlaps
    // another of the same group.
    const QList<QLabel*> labels = w->findChildren<QLabel*>();
    for (QLabel* label : labels) {
      if (!label->isVisible() || label->text().isEmpty()) continue;
      QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
      for (QLabel* other : labels) {
        // Geometry is relative to the parent, so only labels with the same parent can be compared.
        if (other == label || !other->isVisible() || other->parentWidget() != label->parentWidget())
          continue;
        QVERIFY2(!label->geometry().intersects(other->geometry()),
                 qPrintable(label->text() + " / " + other->text()));
      }
    }
    // Without the variable no picture is taken; with it, a picture that cannot be saved fails the
    // test.
    if (const char* path = std::getenv("CHIPWRIGHT_SCREENSHOT"))
      QVERIFY(w->grab().save(QString::fromLocal8Bit(path)));
  }

  // Shrunk to the least size its layouts allow, in English (the longer texts) and in
  // Japanese (with its own font), the window still shows every text whole: no label, group
  // title, button or check box is narrower than its text, and no two labels of one panel
  // overlap.
  void nothingIsCutAtTheLeastSize() {
    const std::string program = std::string(std::getenv("CHIPWRIGHT_BIN_DIR")) + "/chipwright";
    for (const char* language : {"en", "ja"}) {
      QTranslator own, qt;
      struct Restore {
        QTranslator* own;
        QTranslator* qt;
        QFont font;
        ~Restore() {
          QCoreApplication::removeTranslator(own);
          QCoreApplication::removeTranslator(qt);
          QApplication::setFont(font);
          platform::UseLanguage(platform::Language::kUntranslated, "");
        }
      } restore{&own, &qt, QApplication::font()};
      UseWindowLanguage(language, program, &own, &qt);
      RecordingWindow* w = Open(SettingsFor("W25Q32JV-IQ", "SPI_Mode=2\nAutoErase=1\n"));
      const QSize least = w->minimumSize();
      QVERIFY2(least.width() > 400 && least.height() > 300, language);
      w->resize(least);
      w->layout()->activate();
      QCOMPARE(w->size(), least);
      const QList<QLabel*> labels = w->findChildren<QLabel*>();
      for (QLabel* label : labels) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        const QString what = QString("%1: %2").arg(language, label->text());
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(what));
        QVERIFY2(label->height() >= label->sizeHint().height(), qPrintable(what));
        for (QLabel* other : labels) {
          if (other == label || !other->isVisible() || other->parentWidget() != label->parentWidget())
            continue;
          QVERIFY2(!label->geometry().intersects(other->geometry()), qPrintable(what + " / " + other->text()));
        }
      }
      for (QGroupBox* group : w->findChildren<QGroupBox*>()) {
        if (!group->isVisible()) continue;
        QVERIFY2(group->width() > group->fontMetrics().horizontalAdvance(group->title()),
                 qPrintable(QString("%1: %2").arg(language, group->title())));
      }
      for (QAbstractButton* button : w->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text().isEmpty()) continue;
        QString shown = button->text();
        shown.remove('&');
        const int needed = qobject_cast<QCheckBox*>(button) ? button->sizeHint().width()
                                                             : button->fontMetrics().horizontalAdvance(shown);
        QVERIFY2(button->width() >= needed, qPrintable(QString("%1: %2").arg(language, shown)));
      }
      m_window.reset();
    }
  }

  // ---- Jobs of the job engine ----
  // ---- Jobs of the job engine ----

 private:
  // Whether any box shown so far contains the text.
  static bool AnyBoxContains(const ModalAnswerer& answerer, const QString& text) {
    return std::any_of(answerer.boxTexts.begin(), answerer.boxTexts.end(),
                       [&](const QString& box) { return box.contains(text); });
  }
  void Attach(const std::string& chip, const char* timing = "instant") {
    Sim("attach " + std::string(kSimulatedSerial) + " chip=" + chip + " timing=" + timing);
  }

 private slots:

  // A protected SST25VF016B (block protection set at power-up): the erase and the write are
  // refused with the bits named when the question is answered No, and nothing changes.
  void protectedFlashRefusedWithTheBitsNamed() {
    RecordingWindow* w = Open(SettingsFor("SST25VF016B"));
    const std::vector<uint8_t> before = RandomBytes(w->DumpEditor()->BufferSize(), 11);
    LoadChip(before);
    SetImage(std::vector<uint8_t>(before.size(), 0));
    for (const char* button : {"1032", "1003"}) {
      ModalAnswerer answerer;
      answerer.answerNoTo = "ブロックプロテクトが設定されています";
      w->statusTexts.clear();
      Click(button);
      QVERIFY2(AnyBoxContains(answerer, "ブロックプロテクトが設定されています（ステータスレジスタ1 = 1Ch: BP0 BP1 BP2）"),
               qPrintable(answerer.boxTexts.empty() ? QString() : answerer.boxTexts.front()));
      QVERIFY(AnyBoxContains(answerer, "チップは変更されていません"));
      QCOMPARE(w->statusTexts.back(), std::string(kStatusProtectionKept));
      QVERIFY(std::find(w->statusTexts.begin(), w->statusTexts.end(), kStatusEraseDone) == w->statusTexts.end());
      QVERIFY(Chip() == before);
    }
  }

  // A 1.8 V Flash with the supply set to 3.3 V: the write is refused in a box that offers
  // to change the setting; the settings dialog set to 1.8 V lets the same write go on.
  void supplyVoltageOutsideThePartsRangeOffersToChangeIt() {
    RecordingWindow* w = Open(SettingsFor("W25Q64JW-IM", "PowerLevel=2\nPowerCtrl=1\nAutoErase=1\n"));
    const std::vector<uint8_t> before = RandomBytes(w->DumpEditor()->BufferSize(), 21);
    LoadChip(before);
    const std::vector<uint8_t> image = RandomBytes(before.size(), 22);
    SetImage(image);
    {
      // No, then No to going on: nothing is sent.
      ModalAnswerer answerer;
      answerer.answerNoTo = "この電圧のまま続け";
      w->statusTexts.clear();
      Click("1003");
      QCOMPARE(answerer.boxTexts.size(), std::size_t{2});
      QVERIFY(answerer.boxTexts[0].contains("W25Q64JW-IM takes 1.7–1.95 V: the supply is set to 3.3 V.") &&
              answerer.boxTexts[0].contains("電源電圧の設定を変更しますか"));
      QVERIFY(answerer.boxTexts[1].contains("Warning: W25Q64JW-IM takes 1.7–1.95 V and is supplied with 3.3 V.") &&
              answerer.boxTexts[1].contains("デバイスが壊れるおそれがあります"));
      QCOMPARE(w->statusTexts, Texts({kStatusSupplyRefused}));
      QVERIFY(Chip() == before);
    }
    {
      // Yes: the settings dialog, set to 1.8 V, and the write goes on.
      ModalAnswerer answerer;
      answerer.onDialog["132"] = [](QDialog* dialog) {
        Find<QRadioButton>(dialog, "1104")->setChecked(true);
        Find<QPushButton>(dialog, "1")->click();
      };
      Click("1003");
      QCOMPARE(answerer.dialogsSeen, std::vector<QString>{"132"});
      QCOMPARE(answerer.boxTexts.size(), std::size_t{1});
      QCOMPARE(w->State().m_adapterSettings.PowerLevel, 16);
      QCOMPARE(w->statusTexts.back(), std::string(kStatusWriteDone));
      QVERIFY(Chip() == image);
      // It fits now: the next job asks nothing.
      Click("1028");
      QCOMPARE(answerer.boxTexts.size(), std::size_t{2});
      QCOMPARE(answerer.boxTexts.back(), QString("ベリファイ OK!"));
    }
  }

  // Going on is confirmed in a second box; the job then powers the part at the voltage set
  // (this chip does take 3.3 V).
  void supplyVoltageConfirmedGoesOn() {
    RecordingWindow* w = Open(SettingsFor("W25Q64JW-IM", "PowerLevel=2\nPowerCtrl=1\nAutoErase=1\n"));
    Attach("W25Q64JW-IM:voltage=1.65-3.6");
    const std::vector<uint8_t> image = RandomBytes(w->DumpEditor()->BufferSize(), 23);
    SetImage(image);
    ModalAnswerer answerer;
    answerer.answerNoTo = "電源電圧の設定を変更しますか";
    Click("1003");
    QCOMPARE(answerer.boxTexts.size(), std::size_t{2});
    QVERIFY(answerer.boxTexts[1].contains("デバイスが壊れるおそれがあります"));
    QCOMPARE(w->statusTexts.back(), std::string(kStatusWriteDone));
    QVERIFY(Chip() == image);
    QCOMPARE(w->State().m_adapterSettings.PowerLevel, 2);
  }

  // The supply off (the board powers the part): the first job warns in a box that the
  // board must supply the part's range, and goes on; later jobs of the same part do not ask
  // again, and a part whose range is not known is not warned about.
  void boardSuppliedPartIsWarnedAboutOnce() {
    RecordingWindow* w = Open(SettingsFor("W25Q64JW-IM", "PowerLevel=16\nPowerCtrl=0\nAutoErase=1\n"));
    Sim("attach " + std::string(kSimulatedSerial) + " chip=W25Q64JW-IM supply=external:1.8 timing=instant");
    const std::vector<uint8_t> image = RandomBytes(w->DumpEditor()->BufferSize(), 24);
    SetImage(image);
    ModalAnswerer answerer;
    Click("1003");
    QVERIFY(!answerer.boxTexts.empty());
    QCOMPARE(answerer.boxTexts[0],
             QString("Warning: the adapter does not power W25Q64JW-IM; the board must supply 1.7–1.95 V."));
    QCOMPARE(answerer.boxButtons[0].count('|'), 0);  // a notice: one button, nothing to decide
    QVERIFY2(w->statusTexts.back() == kStatusWriteDone, qPrintable(answerer.boxTexts.back()));
    QVERIFY(Chip() == image);
    Click("1028");
    QCOMPARE(answerer.boxTexts.size(), std::size_t{2});
    QCOMPARE(answerer.boxTexts.back(), QString("ベリファイ OK!"));
    // A part whose range is not known is not warned about.
    RecordingWindow* eeprom = Open(SettingsFor("BL24C02A", "PowerCtrl=0\n"));
    Sim("attach " + std::string(kSimulatedSerial) + " chip=BL24C02A supply=external:3.3 timing=instant");
    ModalAnswerer unknown;
    Click("1027");
    QVERIFY(!AnyBoxContains(unknown, "Warning"));
    QCOMPARE(eeprom->statusTexts.back(), std::string(kStatusReadDone));
  }

  // A chip whose SFDP table says 8 MiB where the part holds 4 MiB: the write and the erase
  // are refused in a box that asks whether to go on with the part as chosen; No leaves the
  // chip as it was, Yes writes it.
  void partSizeTheChipsTableContradictsMayBeForced() {
    RecordingWindow* w = Open(SettingsFor("W25Q32JV-IQ", "AutoErase=1\n"));
    Attach("W25Q32JV-IQ:sfdp-size=8M");
    const std::vector<uint8_t> before = RandomBytes(w->DumpEditor()->BufferSize(), 25);
    LoadChip(before);
    const std::vector<uint8_t> image = RandomBytes(before.size(), 26);
    SetImage(image);
    for (const char* button : {"1003", "1032"}) {
      ModalAnswerer answerer;
      answerer.answerNoTo = "SFDP テーブルを無視して";
      w->statusTexts.clear();
      Click(button);
      QCOMPARE(answerer.boxTexts.size(), std::size_t{1});
      QVERIFY2(answerer.boxTexts[0].contains("W25Q32JV-IQ holds 4 MiB, but the chip's SFDP table says 8 MiB") &&
                   answerer.boxTexts[0].contains("選択したデバイスのまま続けますか"),
               qPrintable(answerer.boxTexts[0]));
      QCOMPARE(w->statusTexts.back(), std::string(kStatusPartSizeRefused));
      QVERIFY(Chip() == before);
    }
    ModalAnswerer answerer;
    Click("1003");
    QCOMPARE(answerer.boxTexts.size(), std::size_t{1});
    QCOMPARE(w->statusTexts.back(), std::string(kStatusWriteDone));
    QVERIFY(Chip() == image);
    // A read is not checked: the table does not matter to it.
    SetImage(std::vector<uint8_t>(image.size(), 0));
    Click("1027");
    QCOMPARE(answerer.boxTexts.size(), std::size_t{1});
    QVERIFY(Image() == image);
  }

  // A protected W25Q32JV-IQ: Yes clears the bits (WREN, WRSR, read back), then the erase,
  // the write and the verify after it do their work.
  void protectedFlashClearedThenErasedWrittenAndVerified() {
    RecordingWindow* w = Open(SettingsFor("W25Q32JV-IQ", "AutoErase=1\n"));
    Attach("W25Q32JV-IQ:protect=bp");
    const std::vector<uint8_t> image = RandomBytes(w->DumpEditor()->BufferSize(), 12);
    SetImage(image);
    Find<QCheckBox>(w, "verifyAfterWrite")->setChecked(true);
    ModalAnswerer answerer;
    Click("1003");
    QVERIFY(AnyBoxContains(answerer, "BP0 BP1 BP2"));
    QVERIFY(Chip() == image);
    QCOMPARE(w->statusTexts.back(), std::string(kStatusVerifyOk));
    QVERIFY2(LabelText(w, "checksums").startsWith("チップ = イメージ  CRC-32: "), qPrintable(LabelText(w, "checksums")));
    QCOMPARE(LabelText(w, "checksums").toStdString(), "チップ = イメージ  " + ChecksumLine(image.data(), image.size()));
    // The bits are clear now: the erase asks nothing more.
    const std::size_t questions = answerer.boxTexts.size();
    Click("1032");
    QCOMPARE(w->statusTexts.back(), std::string(kStatusEraseDone));
    QCOMPARE(answerer.boxTexts.size(), questions);
    QVERIFY(Chip() == std::vector<uint8_t>(image.size(), 0xFF));
  }

  // An SST26VF016B comes up with its blocks locked by its block protection register: No
  // refuses the write with the register named and leaves the chip as it was; Yes unlocks the
  // blocks (98h, read back) and the write and its verify do their work.
  void blocksLockedAtPowerUpRefusedOrUnlocked() {
    RecordingWindow* w = Open(SettingsFor("SST26VF016B", "AutoErase=1\n"));
    const std::vector<uint8_t> before = RandomBytes(w->DumpEditor()->BufferSize(), 14);
    LoadChip(before);
    const std::vector<uint8_t> image = RandomBytes(before.size(), 15);
    SetImage(image);
    Find<QCheckBox>(w, "verifyAfterWrite")->setChecked(true);
    {
      ModalAnswerer answerer;
      answerer.answerNoTo = "ブロックプロテクションレジスタでブロックがロックされています";
      Click("1003");
      QVERIFY2(AnyBoxContains(answerer, "（72h = 55 55 FF FF FF FF）"),
               qPrintable(answerer.boxTexts.empty() ? QString() : answerer.boxTexts.front()));
      QVERIFY(AnyBoxContains(answerer, "チップは変更されていません"));
      QCOMPARE(w->statusTexts.back(), std::string(kStatusProtectionKept));
      QVERIFY(Chip() == before);
    }
    ModalAnswerer answerer;
    Click("1003");
    QVERIFY(AnyBoxContains(answerer, "すべてのブロックのロックを解除して続けますか"));
    QCOMPARE(w->statusTexts.back(), std::string(kStatusVerifyOk));
    QVERIFY(Chip() == image);
  }

  // An empty clip: a read and a write say that no chip answers, and neither changes the
  // image or reports success.
  void emptyClipSaysNoChipAnswers() {
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    Attach("none");
    const std::vector<uint8_t> image = RandomBytes(w->DumpEditor()->BufferSize(), 13);
    SetImage(image);
    for (const char* button : {"1027", "1028", "blankCheckButton", "1003", "1032"}) {
      ModalAnswerer answerer;
      w->statusTexts.clear();
      Click(button);
      QVERIFY2(AnyBoxContains(answerer, "チップが応答しません（ステータスレジスタ1 = FFh）"), button);
      QVERIFY2(AnyBoxContains(answerer, "KOR-TARVIK エラー: -803"), button);
      QCOMPARE(w->statusTexts.back(), std::string(kStatusNoChip));
      QVERIFY(Image() == image);
    }
  }

  // Identification: a unique id selects its part; an id several parts share opens the part
  // selection with those parts alone, and the one chosen there is selected.
  void identificationSelectsOrNarrowsTheParts() {
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    QAction* identify = Find<QMenuBar>(w, "129")->findChild<QAction*>("identifyAction");
    QVERIFY(identify);
    Attach("S25FL008A");
    {
      ModalAnswerer answerer;
      identify->trigger();
      QCOMPARE(LabelText(w, "1020"), QString("S25FL008A  (FLASH)"));
      QVERIFY(answerer.boxTexts.empty());
    }
    Attach("W25Q32JV-IQ");
    ModalAnswerer answerer;
    QStringList offered;
    answerer.onDialog["131"] = [&](QDialog* dialog) {
      auto* parts = dialog->findChild<QComboBox*>("1009");
      for (int i = 0; i < parts->count(); ++i) offered << parts->itemText(i);
      parts->setCurrentIndex(static_cast<int>(offered.indexOf("W25Q32JV-IQ")));
      QTest::mouseClick(dialog->findChild<QPushButton*>("1"), Qt::LeftButton);
    };
    identify->trigger();
    QCOMPARE(offered, QStringList({"W25Q32BV", "W25Q32CV", "W25Q32DV", "W25Q32FV", "W25Q32JV-IQ"}));
    QCOMPARE(LabelText(w, "1020"), QString("W25Q32JV-IQ  (FLASH)"));
    QCOMPARE(LabelText(w, "1030"), QString("JEDEC ID EF 40 16: W25Q32JV-IQ を選択しました"));
    // The simulated chip is the part's now, and the buttons work on it.
    WriteReadVerify(static_cast<std::size_t>(w->DumpEditor()->BufferSize()));
  }

  // An id no database part has: the identification offers a part from the chip's SFDP
  // tables; Yes keeps it as a custom SPI part and selects it, and the jobs work on it.
  void identificationOffersThePartOfTheChipsSfdpTables() {
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    QAction* identify = Find<QMenuBar>(w, "129")->findChild<QAction*>("identifyAction");
    Attach("spi-flash:size=4M,jedec=A71516");
    ModalAnswerer answerer;
    identify->trigger();
    QCOMPARE(answerer.boxTexts.size(), std::size_t{1});
    QVERIFY(answerer.boxTexts[0].contains("JEDEC ID A7 15 16 のデバイスはデバイスデータベースにありません。") &&
            answerer.boxTexts[0].contains("SFDP テーブルからデバイスを作り"));
    QCOMPARE(LabelText(w, "1020"), QString("SFDP A7 15 16  (FLASH)"));
    QCOMPARE(w->statusTexts.back(), SfdpPartKeptText("SFDP A7 15 16"));
    QCOMPARE(w->State().m_currentSpiDevice.memorySize, 4 << 20);
    QVERIFY(ReadFileText(m_settingsPath).find("Device001_Name=SFDP A7 15 16\n") != std::string::npos);
    WriteReadVerify(static_cast<std::size_t>(w->DumpEditor()->BufferSize()));
  }

  // A stop during a 16 MiB read at a real chip's pace ends the read within a second, stops
  // the adapter's program, says the chip is unchanged, and the next read works.
  void stopBreaksOffASixteenMebibyteRead() {
    RecordingWindow* w = Open(SettingsFor("W25Q128JV-IQ", "SPI_Mode=2\n"), true, "realistic");
    Sim("fill " + std::string(kSimulatedSerial) + " 0x5A");
    Sim("reset-stats " + std::string(kSimulatedSerial));
    ModalAnswerer answerer;
    QElapsedTimer sinceStop;
    bool stopEnabled = false;
    QTimer::singleShot(400, w, [&] {
      stopEnabled = Enabled("stopButton");
      sinceStop.start();
      Click("stopButton");
    });
    Click("1027");
    const qint64 afterStop = sinceStop.isValid() ? sinceStop.elapsed() : -1;
    QVERIFY(stopEnabled);
    QVERIFY2(afterStop >= 0 && afterStop < 1000, QByteArray::number(afterStop));
    QCOMPARE(answerer.boxTexts, std::vector<QString>{QString("中止しました。チップは変更されていません。")});
    QCOMPARE(w->statusTexts.back(), std::string(kStatusStopped));
    QVERIFY(!Enabled("stopButton"));
    const std::string stats = SimRequest("stats " + std::string(kSimulatedSerial));
    QVERIFY2(stats.find(" resets=0 ") == std::string::npos, stats.c_str());
    QVERIFY(Image() != std::vector<uint8_t>(Image().size(), 0x5A));
    w->statusTexts.clear();
    Click("1027");
    QVERIFY2(w->statusTexts.back() == kStatusReadDone,
             qPrintable(QString::fromStdString(w->statusTexts.back()) + " " + answerer.boxTexts.back()));
    QVERIFY(Image() == std::vector<uint8_t>(Image().size(), 0x5A));
  }

  // A smart write of an image that differs from the chip in one sector erases that one
  // unit, programs its pages, and leaves the chip equal to the image.
  void smartWriteOfOneChangedSectorTouchesOneEraseUnit() {
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    std::vector<uint8_t> chip = RandomBytes(w->DumpEditor()->BufferSize(), 14);
    LoadChip(chip);
    std::vector<uint8_t> image = chip;
    for (std::size_t i = 0x3000; i < 0x4000; ++i) image[i] = static_cast<uint8_t>(~chip[i]);
    SetImage(image);
    ModalAnswerer answerer;
    Click("smartWriteButton");
    QVERIFY(Chip() == image);
    QCOMPARE(w->statusTexts.back(), std::string("差分書き込み終了（消去 1 ブロック、書き込み 16 ページ）"));
    QVERIFY(answerer.boxTexts.size() == 1 && answerer.boxTexts.front() == kVerifyOkMessage);
  }

  // The blank check reads the chip without touching the image, and says where it is not
  // blank; a read shows the chip's checksums.
  void blankCheckAndChecksums() {
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    const std::vector<uint8_t> image = RandomBytes(w->DumpEditor()->BufferSize(), 15);
    SetImage(image);
    Sim("fill " + std::string(kSimulatedSerial) + " 0xFF");
    {
      ModalAnswerer answerer;
      Click("blankCheckButton");
      QCOMPARE(answerer.boxTexts, std::vector<QString>{QString("ブランクです（000000h から 524288 バイトがすべて FFh）。")});
      QCOMPARE(w->statusTexts.back(), std::string(kStatusBlank));
      QVERIFY(Image() == image);
    }
    Sim("write " + std::string(kSimulatedSerial) + " 0x12340 00A5");
    ModalAnswerer answerer;
    Click("blankCheckButton");
    QCOMPARE(answerer.boxTexts, std::vector<QString>{QString(
        "ブランクではありません。\n最初の FFh 以外のアドレス: 012340h\nFFh 以外のバイト数: 2 / 524288")});
    QCOMPARE(w->statusTexts.back(), std::string(kStatusNotBlank));
    Click("1027");
    const std::vector<uint8_t> read = Chip();
    QVERIFY(Image() == read);
    QCOMPARE(LabelText(w, "checksums").toStdString(), "チップ = イメージ  " + ChecksumLine(read.data(), read.size()));
  }

  // Verify after write is a setting: kept in the settings file across a restart, and the
  // write then ends with the verify.
  void verifyAfterWriteIsKeptInTheSettings() {
    RecordingWindow* w = Open(SettingsFor("W25X40"));
    QVERIFY(!Find<QCheckBox>(w, "verifyAfterWrite")->isChecked());
    Find<QCheckBox>(w, "verifyAfterWrite")->setChecked(true);
    Reopen();
    w = m_window.get();
    QVERIFY(Find<QCheckBox>(w, "verifyAfterWrite")->isChecked());
    QVERIFY(ReadFileText(m_settingsPath).find("VerifyAfterWrite=1") != std::string::npos);
    const std::vector<uint8_t> image = RandomBytes(w->DumpEditor()->BufferSize(), 16);
    SetImage(image);
    ModalAnswerer answerer;
    Click("1003");
    QVERIFY(Chip() == image);
    QCOMPARE(w->statusTexts.back(), std::string(kStatusVerifyOk));
    QVERIFY(std::find(w->statusTexts.begin(), w->statusTexts.end(), kStatusVerifying) != w->statusTexts.end());
  }

  // The legacy adapter's write and erase are checked the same way: a protected chip is
  // refused with its bits named, or cleared on Yes and then erased.
  void legacyAdapterAsksAboutProtectionToo() {
    std::string settings = SettingsFor("W25X40");
    settings.replace(settings.find("Instrument=1"), 12, "Instrument=0");
    RecordingWindow* w = Open(settings);
    // The legacy library looks at its simulation each time it searches for adapters.
    qputenv("TARVIKAPI_SIMULATE", "CWSIM-0001 chip=W25X40:protect=bp timing=instant");
    {
      ModalAnswerer answerer;
      answerer.answerNoTo = "ブロックプロテクトが設定されています";
      Click("1032");
      QVERIFY(AnyBoxContains(answerer, "ステータスレジスタ1 = 1Ch: BP0 BP1 BP2"));
      QCOMPARE(w->statusTexts.back(), std::string(kStatusProtectionKept));
    }
    ModalAnswerer answerer;
    Click("1032");
    QCOMPARE(w->statusTexts.back(), std::string(kStatusEraseDone));
    qunsetenv("TARVIKAPI_SIMULATE");
  }
};

}  // namespace chipwright

// Supplies main() with the application object and runs the slots of the class. The moc output is
// included below because the Q_OBJECT class is defined in a source file rather than in a header.
QTEST_MAIN(chipwright::WindowTest)
#include "WindowTest.moc"
