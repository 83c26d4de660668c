// SPDX-License-Identifier: MIT
#include "gui/ChipwrightApp.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QFontDatabase>
#include <QMessageBox>

#include <cstdio>

#include "model/LanguageChoice.h"
#include "model/ProgramFiles.h"
#include "platform/BuildVersion.h"
#include "platform/Language.h"

namespace chipwright {

namespace {

// The start-up gate's boxes, before the main window exists.
class StartupBoxes : public UserInterface {
 public:
  void ShowMessage(const std::string& text, const std::string& caption,
                   MessageIcon /*icon*/) override {
    QMessageBox::critical(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
  }
  bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon) override {
    return QMessageBox::question(nullptr, QString::fromStdString(caption),
                                 QString::fromStdString(text)) == QMessageBox::Yes;
  }
  void SetStatusText(const std::string&) override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPosition(int) override {}
};

}  // namespace

bool ParseWindowOptions(const std::vector<std::string>& args, WindowOptions* options, bool* help,
                        std::string* error) {
  *help = false;
  bool imageGiven = false, timingGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](const char* name, std::string* out) {
      const std::string prefix = std::string(name) + "=";
      if (arg.rfind(prefix, 0) == 0) {
        *out = arg.substr(prefix.size());
      } else if (i + 1 < args.size()) {
        *out = args[++i];
      } else {
        *error = platform::Tr("%1 needs a value", {name});
        return false;
      }
      if (out->empty()) {
        *error = platform::Tr("%1 needs a value", {name});
        return false;
      }
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      *help = true;
    } else if (arg == "--lang" || arg.rfind("--lang=", 0) == 0) {
      if (!value("--lang", &options->language)) return false;
      platform::Language language;
      if (!platform::ParseLanguageName(options->language, &language)) {
        *error = platform::Tr("--lang must be ja or en, not '%1'", {options->language});
        return false;
      }
    } else if (arg == "--simulate") {
      options->simulate = true;
    } else if (arg == "--image" || arg.rfind("--image=", 0) == 0) {
      if (!value("--image", &options->simulatedImage)) return false;
      imageGiven = true;
    } else if (arg == "--sim-timing" || arg.rfind("--sim-timing=", 0) == 0) {
      if (!value("--sim-timing", &options->simulatedTiming)) return false;
      timingGiven = true;
    } else {
      *error = platform::Tr("unknown option '%1'", {arg});
      return false;
    }
  }
  if ((imageGiven || timingGiven) && !options->simulate) {
    *error = platform::Tr("--%1 needs --simulate", {imageGiven ? "image" : "sim-timing"});
    return false;
  }
  return true;
}

namespace {

std::string ProgramFolder(const std::string& programPath) {
  const std::size_t slash = programPath.rfind('/');
  return slash == std::string::npos ? std::string("./") : programPath.substr(0, slash + 1);
}

// The value of --lang among the arguments, read before the rest of them; empty without one.
std::string LanguageOption(const std::vector<std::string>& args) {
  std::string value;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("--lang=", 0) == 0) value = args[i].substr(7);
    else if (args[i] == "--lang" && i + 1 < args.size()) value = args[++i];
  }
  return value;
}

}  // namespace

platform::Language ChooseWindowLanguage(const std::string& option, const std::string& programPath) {
  const std::string folder = ProgramFolder(programPath);
  const std::string settings = UserFilePath(LocateProgramFiles(ProgramFileFactsFor(folder)), kSettingsFileName);
  platform::Language language = platform::Language::kUntranslated;
  if (!ChooseLanguage(option, settings, &language)) language = platform::LanguageFromEnvironment();
  // The texts of the core through gettext, the window's own through Qt's catalogue.
  platform::UseLanguage(language, LocaleFolder(folder));
  return language;
}

void UseWindowLanguage(const std::string& option, const std::string& programPath,
                       QTranslator* own, QTranslator* qt) {
  const std::string folder = ProgramFolder(programPath);
  const platform::Language language = ChooseWindowLanguage(option, programPath);
  if (language == platform::Language::kEnglish) {
    if (own->load(QString::fromStdString(WindowCatalogueFolder(folder) + "/chipwright_en.qm")))
      QCoreApplication::installTranslator(own);
  } else {
    InstallQtJapaneseTexts(qt);
  }
  // A font with the language's glyphs: Qt's fallback would take whatever font fontconfig
  // finds first for a Japanese character, which may draw Chinese forms or nothing at all.
  if (language != platform::Language::kEnglish) {
    for (const char* family : {"Noto Sans CJK JP", "IPAGothic", "IPAexGothic", "VL Gothic"}) {
      if (QFontDatabase::hasFamily(family)) {
        QFont font = QApplication::font();
        font.setFamily(family);
        QApplication::setFont(font);
        break;
      }
    }
  }
}

bool InstallQtJapaneseTexts(QTranslator* translator) {
  if (!translator->load(QLocale(QLocale::Japanese), "qtbase", "_",
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  return QCoreApplication::installTranslator(translator);
}

std::string WindowUsage() {
  return platform::Tr("usage: chipwright [--simulate [--image FILE] [--sim-timing TIMING]] [--lang ja|en] | --version\n"
         "  --lang ja|en         the language of the window (default: the settings, else the locale)\n"
         "  --simulate           a simulated KOR-TARVIK2 (unit 0) with the selected part's chip\n"
         "  --image FILE         with --simulate: file that keeps the simulated chip's contents\n"
         "  --sim-timing TIMING  with --simulate: realistic (default), realistic:SCALE or instant\n");
}

CChipwrightApp::CChipwrightApp(int& argc, char** argv) : m_argc(argc), m_argv(argv) {
  for (int i = 1; i < argc; ++i) m_args.emplace_back(argv[i]);
}

CChipwrightApp::~CChipwrightApp() = default;

int CChipwrightApp::InitInstance() {
  if (m_args.size() == 1 && m_args[0] == "--version") {
    std::printf("chipwright %s\n%s", CHIPWRIGHT_VERSION_TEXT, CHIPWRIGHT_LICENCE_TEXT);
    return 0;
  }
  // The language first, so that a wrong option and the usage are told in it.
  ChooseWindowLanguage(LanguageOption(m_args), CurrentExecutablePath());
  WindowOptions options;
  bool help = false;
  std::string error;
  if (!ParseWindowOptions(m_args, &options, &help, &error)) {
    std::fprintf(stderr, "chipwright: %s\n%s", error.c_str(), WindowUsage().c_str());
    return 2;
  }
  if (help) {
    std::fputs(WindowUsage().c_str(), stdout);
    return 0;
  }
  // Only now a display is needed: --help and a wrong option answer without one.
  m_application = std::make_unique<QApplication>(m_argc, m_argv);
  // The window's language; in Japanese the standard buttons of Qt's boxes are Japanese too.
  QTranslator own, qt;
  UseWindowLanguage(options.language,
                    options.programPath.empty() ? CurrentExecutablePath() : options.programPath, &own, &qt);

  StartupBoxes boxes;
  if (!CheckAdapterLibraryVersion(boxes)) return 0;
  CChipwrightDlg window(options);
  if (!window.OnInitDialog()) return window.StartRefused() ? 2 : 0;
  window.exec();
  return 0;
}

}  // namespace chipwright
