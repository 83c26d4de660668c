// SPDX-License-Identifier: MIT
// The command line's language: chosen by the locale variables, the settings file and
// --lang; English output that is English throughout; Japanese output that keeps the
// original texts byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/CliRunner.h"
#include "tests/support/TempFolder.h"

namespace cli::testing {
namespace {

using chipwright::test_support::TempFolder;

constexpr const char* kPart = "W25Q32JV-IQ";
constexpr const char* kJapaneseNoDevice = "KOR-TARVIK エラー: -21\n\nデバイスが接続されていません。\n";
constexpr const char* kEnglishNoDevice = "KOR-TARVIK error: -21\n\nNo device is connected.\n";

const std::vector<std::string> kLocaleVariables = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The first byte outside ASCII, or npos.
std::size_t FirstNonAscii(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return i;
  }
  return std::string::npos;
}

class CliLanguage : public ::testing::Test {
 protected:
  CliLanguage() {
    m_runtime = m_folder.File("run");
    m_work = m_folder.File("work");
    mkdir(m_runtime.c_str(), 0700);
    mkdir(m_work.c_str(), 0700);
    m_settings = m_folder.Write("Chipwright.ini", "");
  }

  // chipwright-cli with exactly these locale variables set (the others removed).
  CliResult Run(std::vector<std::string> args, const std::map<std::string, std::string>& locale) const {
    CliCall call;
    call.args = std::move(args);
    call.env = locale;
    call.env["XDG_RUNTIME_DIR"] = m_runtime;
    call.unset = {"KORTARVIK2_SIMULATE", "KORTARVIK2_CAPTURE", "TARVIKAPI_SIMULATE", "TARVIKAPI_CAPTURE"};
    for (const std::string& name : kLocaleVariables) {
      if (!locale.count(name)) call.unset.push_back(name);
    }
    call.workFolder = m_work;
    return RunCli(call);
  }

  // A read without an adapter: the result-code box, in the language chosen.
  CliResult ReadWithoutAdapter(const std::map<std::string, std::string>& locale,
                               std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"read", "x.bin", "--part", kPart, "--settings", m_settings};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args, locale);
  }

  // The outputs of info, a simulated write, verify and erase, and a verify that finds a
  // difference, in the language of `locale`.
  std::string SimulatedSession(const std::map<std::string, std::string>& locale) const {
    const std::string image = m_folder.Write("image.bin", RandomBytes(1000, 7));
    const std::string other = m_folder.Write("other.bin", RandomBytes(1000, 8));
    const std::vector<std::string> sim = {"--part", kPart, "--simulate", "--image", m_folder.File("chip.bin"),
                                          "--settings", m_settings};
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.end(), sim.begin(), sim.end());
      return args;
    };
    std::string all;
    const CliResult info = Run({"info", kPart, "--settings", m_settings}, locale);
    EXPECT_EQ(info.status, 0) << info.err;
    all += info.out + info.err;
    const CliResult write = Run(with({"write", image}), locale);
    EXPECT_EQ(write.status, 0) << write.err;
    all += write.out + write.err;
    const CliResult verify = Run(with({"verify", image}), locale);
    EXPECT_EQ(verify.status, 0) << verify.err;
    all += verify.out + verify.err;
    const CliResult differs = Run(with({"verify", other}), locale);
    EXPECT_EQ(differs.status, 1) << differs.err;
    all += differs.out + differs.err;
    const CliResult erase = Run(with({"erase"}), locale);
    EXPECT_EQ(erase.status, 0) << erase.err;
    all += erase.out + erase.err;
    return all;
  }

  // The outputs of the rest of what a user meets: operand errors, a record file with a bad
  // line, a gang job with a unit that fails its verify, detect with the chip's SFDP summary,
  // --part auto on a shared identification, and the adapter list.
  std::string OtherCommands(const std::map<std::string, std::string>& locale) const {
    const std::string settings = "--settings=" + m_settings;
    const std::string badHex = m_folder.Write("bad.hex", ":0300300002337A1F\n:00000001FF\n");
    const std::string image = m_folder.Write("gang.bin", RandomBytes(4096, 9));
    struct Call {
      std::vector<std::string> args;
      int status;
    } calls[] = {
        {{"read", "--part", kPart, settings}, 2},
        {{"read", "a.bin", "b.bin", "--part", kPart, settings}, 2},
        {{"checksum", settings}, 2},
        {{"verify", m_folder.File("missing.bin"), "--part", kPart, "--simulate", settings}, 2},
        {{"write", badHex, "--part", kPart, "--simulate", settings}, 2},
        {{"read", "gang.bin", "--part", kPart, "--simulate", "--sim-timing", "instant", "--unit", "0,1", settings}, 0},
        {{"verify", image, "--part", kPart, "--simulate", "--sim-timing", "instant", "--unit", "0,1", settings}, 1},
        {{"detect", "--simulate", "--sim-chip", "W25Q256JV-IQ", settings}, 0},
        {{"read", "auto.bin", "--part", "auto", "--simulate", "--sim-chip", "W25Q256JV-IQ", settings}, 2},
        {{"adapters", "--simulate", "--unit", "1", settings}, 0},
    };
    std::string all;
    for (const Call& call : calls) {
      const CliResult r = Run(call.args, locale);
      EXPECT_EQ(r.status, call.status) << call.args[0] << "\n" << r.err;
      all += r.out + r.err;
    }
    return all;
  }

  TempFolder m_folder;
  std::string m_runtime, m_work, m_settings;
};

struct LanguageCase {
  std::map<std::string, std::string> locale;
  std::vector<std::string> options;
  const char* settingsLanguage;  // written to [Application] Language; nullptr: none
  bool english;
};

TEST_F(CliLanguage, TheLocaleTheSettingAndTheOptionChooseTheLanguage) {
  const LanguageCase cases[] = {
      {{{"LANG", "en_US.UTF-8"}}, {}, nullptr, true},
      {{{"LANG", "ja_JP.UTF-8"}}, {}, nullptr, false},
      {{{"LANG", "C"}}, {}, nullptr, false},
      {{{"LANG", "POSIX"}}, {}, nullptr, false},
      {{{"LANG", "C.UTF-8"}}, {}, nullptr, false},
      {{}, {}, nullptr, false},
      // A language without a catalogue reads English.
      {{{"LANG", "de_DE.UTF-8"}}, {}, nullptr, true},
      // The order: LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
      {{{"LANGUAGE", "ja"}, {"LANG", "en_US.UTF-8"}}, {}, nullptr, false},
      {{{"LANGUAGE", "fr:ja"}, {"LANG", "en_US.UTF-8"}}, {}, nullptr, false},
      {{{"LANGUAGE", "fr"}, {"LANG", "ja_JP.UTF-8"}}, {}, nullptr, true},
      {{{"LANGUAGE", ""}, {"LANG", "en_US.UTF-8"}}, {}, nullptr, true},
      {{{"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, {}, nullptr, true},
      {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {}, nullptr, false},
      {{{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, {}, nullptr, false},
      // The settings file over the locale, --lang over both, anywhere on the line.
      {{{"LANG", "C"}}, {}, "en", true},
      {{{"LANG", "en_US.UTF-8"}}, {}, "ja", false},
      {{{"LANG", "C"}}, {"--lang", "en"}, nullptr, true},
      {{{"LANG", "en_US.UTF-8"}}, {"--lang=ja"}, nullptr, false},
      {{{"LANG", "C"}}, {"--lang", "en"}, "ja", true},
      {{{"LANG", "en_US.UTF-8"}}, {"--lang", "ja"}, "en", false},
      // A settings value that names no language leaves the choice to the locale.
      {{{"LANG", "en_US.UTF-8"}}, {}, "klingon", true},
  };
  for (const LanguageCase& c : cases) {
    std::string settings;
    if (c.settingsLanguage) settings = std::string("[Application]\nLanguage=") + c.settingsLanguage + "\n";
    m_folder.Write("Chipwright.ini", settings);
    std::string label;
    for (const auto& [name, value] : c.locale) label += name + "=" + value + " ";
    for (const std::string& o : c.options) label += o + " ";
    if (c.settingsLanguage) label += std::string("setting=") + c.settingsLanguage;
    const CliResult r = ReadWithoutAdapter(c.locale, c.options);
    EXPECT_EQ(r.status, 2) << label;
    EXPECT_TRUE(Contains(r.err, c.english ? kEnglishNoDevice : kJapaneseNoDevice)) << label << "\n" << r.err;
  }
}

TEST_F(CliLanguage, ABadLangValueIsRefused) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--lang", "fr"}, {"--lang="}, {"--lang"}}) {
    const CliResult r = ReadWithoutAdapter({{"LANG", "en_US.UTF-8"}}, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, "--lang must be ja or en")) << r.err;
  }
  const CliResult ja = ReadWithoutAdapter({{"LANG", "ja_JP.UTF-8"}}, {"--lang", "fr"});
  EXPECT_EQ(ja.status, 2);
  EXPECT_TRUE(Contains(ja.err, "--lang は 'fr' ではなく ja または en でなければなりません")) << ja.err;
}

TEST_F(CliLanguage, EnglishOutputHasNoCharacterOutsideAscii) {
  const std::string all = SimulatedSession({{"LANG", "en_US.UTF-8"}});
  const std::size_t at = FirstNonAscii(all);
  EXPECT_EQ(at, std::string::npos) << all.substr(at == std::string::npos ? 0 : at > 80 ? at - 80 : 0, 160);
  // The texts it was checked on, in English.
  for (const char* text : {"Manufacturer:       Winbond\n", "Erase commands:     CER SER BER1 BER2\n",
                           "Write done", "Verify OK", "Verify error: address = 00000, read data = ",
                           "Verify failed", "Erase done", "bytes differ in ",
                           "image '"}) {
    EXPECT_TRUE(Contains(all, text)) << text << "\n" << all;
  }
}

TEST_F(CliLanguage, EnglishOutputOfEveryOtherCommandHasNoCharacterOutsideAscii) {
  const std::map<std::string, std::string> english = {{"LANG", "en_US.UTF-8"}};
  const std::string all = ReadWithoutAdapter(english).err + OtherCommands(english);
  const std::size_t at = FirstNonAscii(all);
  EXPECT_EQ(at, std::string::npos) << all.substr(at == std::string::npos ? 0 : at > 80 ? at - 80 : 0, 160);
  for (const char* text : {"KOR-TARVIK error: -21", "missing FILE", "too many arguments",
                           "line 1: bad checksum", "unit  result  code  seconds  detail\n",
                           "   1  FAILED  -400", "2 of 2 units failed",
                           "SFDP revision 1.6, 2 parameter headers", "Page size: 256 bytes",
                           "Quad enable: status register 2 bit 1", "against the chip's table: no disagreement",
                           "is shared by", "unit  serial       firmware  access\n"}) {
    EXPECT_TRUE(Contains(all, text)) << text << "\n" << all;
  }
}

TEST_F(CliLanguage, JapaneseTablesKeepTheirColumnsUnderTheirHeaders) {
  const std::string all = OtherCommands({{"LANG", "ja_JP.UTF-8"}});
  // Each header word takes two columns a character, the rows are padded to match.
  for (const char* text : {"ユニット  結果    コード  秒       詳細\n",
                           "       0  成功         0  ",
                           "       1  失敗      -400  ",
                           "2 台中 2 台が失敗しました\n",
                           "ユニット  シリアル     ファームウェア  アクセス\n",
                           "       0  -0001        2.1.0.7         使用可\n",
                           "1 行目: チェックサムが正しくありません",
                           "FILE がありません", "引数が多すぎます",
                           "SFDP リビジョン 1.6、パラメーターヘッダー 2 個",
                           "ページサイズ: 256 バイト"}) {
    EXPECT_TRUE(Contains(all, text)) << text << "\n" << all;
  }
  // The system's texts (here: no such file) come in Japanese or in English, never as '?'.
  EXPECT_FALSE(Contains(all, "??")) << all;
  // Without a locale the tables and messages stay as they always were.
  const std::string plain = OtherCommands({{"LANG", "C"}});
  for (const char* text : {"unit  result  code  seconds  detail\n", "   0  ok         0  ",
                           "unit  serial       firmware  access\n", "line 1: bad checksum",
                           "missing FILE", "SFDP revision 1.6"}) {
    EXPECT_TRUE(Contains(plain, text)) << text << "\n" << plain;
  }
}

TEST_F(CliLanguage, JapaneseLocaleKeepsTheOriginalTexts) {
  for (const char* lang : {"ja_JP.UTF-8", "C"}) {
    const std::string all = SimulatedSession({{"LANG", lang}});
    for (const char* text : {"メーカー:           Winbond\n", "型番:               W25Q32JV-IQ  (FLASH)\n",
                             "消去コマンド:       CER SER BER1 BER2\n", "書き込み終了", "ベリファイ OK",
                             "ベリファイ エラー : Address = 00000, Read data = ", "ベリファイエラー",
                             "消去終了"}) {
      EXPECT_TRUE(Contains(all, text)) << lang << ": " << text << "\n" << all;
    }
  }
  // Without a locale the notes stay as they always were; with Japanese they are Japanese.
  EXPECT_TRUE(Contains(SimulatedSession({{"LANG", "C"}}), "the last "));
  const std::string japanese = SimulatedSession({{"LANG", "ja_JP.UTF-8"}});
  EXPECT_FALSE(Contains(japanese, "the last ")) << japanese;
  EXPECT_TRUE(Contains(japanese, "バイトが 1 か所の範囲で異なります") || Contains(japanese, "か所の範囲で異なります"))
      << japanese;
}

TEST_F(CliLanguage, HelpIsEnglishAndJapaneseWithAJapaneseLocale) {
  const CliResult en = Run({"--help"}, {{"LANG", "en_US.UTF-8"}});
  EXPECT_EQ(en.status, 0);
  EXPECT_TRUE(Contains(en.out, "Usage: chipwright-cli COMMAND")) << en.out;
  EXPECT_EQ(FirstNonAscii(en.out), std::string::npos) << en.out;
  const CliResult plain = Run({"--help"}, {});
  EXPECT_EQ(plain.out, en.out);
  const CliResult ja = Run({"--help"}, {{"LANG", "ja_JP.UTF-8"}});
  EXPECT_EQ(ja.status, 0);
  EXPECT_TRUE(Contains(ja.out, "使い方: chipwright-cli COMMAND")) << ja.out;
  const CliResult readHelp = Run({"read", "--help"}, {{"LANG", "ja_JP.UTF-8"}});
  EXPECT_TRUE(Contains(readHelp.out, "チップ全体を読み出し")) << readHelp.out;
  EXPECT_TRUE(Contains(readHelp.out, "このヘルプを表示")) << readHelp.out;
  EXPECT_TRUE(Contains(Run({"read", "--help", "--lang", "ja"}, {{"LANG", "C"}}).out, "このヘルプを表示"));
}

// The window's own options are read before it needs a display: their errors and its usage
// come in the language the command line would speak.
TEST_F(CliLanguage, TheWindowsUsageAndOptionErrorsFollowTheLanguage) {
  const std::string window = std::string(std::getenv("CHIPWRIGHT_BIN_DIR")) + "/chipwright";
  auto run = [&](std::vector<std::string> args, const std::map<std::string, std::string>& locale) {
    CliCall call;
    call.program = window;
    call.args = std::move(args);
    call.env = locale;
    call.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    for (const std::string& name : kLocaleVariables) {
      if (!locale.count(name)) call.unset.push_back(name);
    }
    call.workFolder = m_work;
    return RunCli(call);
  };
  const CliResult english = run({"--bogus"}, {{"LANG", "en_US.UTF-8"}});
  EXPECT_EQ(english.status, 2);
  EXPECT_TRUE(Contains(english.err, "chipwright: unknown option '--bogus'\nusage: chipwright [--simulate")) << english.err;
  EXPECT_EQ(FirstNonAscii(english.err), std::string::npos) << english.err;
  EXPECT_EQ(run({"--bogus"}, {}).err, english.err) << "without a locale the texts are as written";
  const CliResult japanese = run({"--image", "c.bin"}, {{"LANG", "ja_JP.UTF-8"}});
  EXPECT_EQ(japanese.status, 2);
  EXPECT_TRUE(Contains(japanese.err, "chipwright: --image には --simulate が必要です\n使い方: chipwright")) << japanese.err;
  const CliResult help = run({"--help", "--lang", "ja"}, {{"LANG", "en_US.UTF-8"}});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "ウィンドウの言語")) << help.out;
  const CliResult helpEnglish = run({"--lang=en", "--help"}, {{"LANG", "ja_JP.UTF-8"}});
  EXPECT_TRUE(Contains(helpEnglish.out, "the language of the window")) << helpEnglish.out;
}

}  // namespace
}  // namespace cli::testing
