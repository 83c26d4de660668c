// SPDX-License-Identifier: MIT
// CChipwrightApp: the program `chipwright`. It reads its options, loads Qt's Japanese
// texts, lets the program start only with a recent enough adapter library, and runs the main
// window until it closes.
#pragma once

#include <QApplication>
#include <QTranslator>

#include <memory>
#include <string>
#include <vector>

#include "gui/ChipwrightDlg.h"
#include "platform/Language.h"

namespace chipwright {

// The options of the command line: --simulate [--image FILE] [--sim-timing TIMING], --help.
// False with *error for anything else; *help is set for --help.
bool ParseWindowOptions(const std::vector<std::string>& args, WindowOptions* options, bool* help,
                        std::string* error);

// Chooses the window's language (--lang, the settings file, the locale) and loads the
// catalogue of the texts it shares with the command line; needs no display, so that the
// errors of the options and the usage come in it too.
platform::Language ChooseWindowLanguage(const std::string& option, const std::string& programPath);

// ChooseWindowLanguage, then the window's own catalogue (own), Qt's own Japanese texts (qt)
// and a font with the language's glyphs.
void UseWindowLanguage(const std::string& option, const std::string& programPath,
                       QTranslator* own, QTranslator* qt);

// Loads Qt's own Japanese texts (the standard buttons of the boxes) into translator and
// installs it; false when the translations are not installed.
bool InstallQtJapaneseTexts(QTranslator* translator);

// "chipwright [--simulate [--image FILE] [--sim-timing TIMING]]" with a line for each option.
std::string WindowUsage();

class CChipwrightApp {
 public:
  CChipwrightApp(int& argc, char** argv);
  ~CChipwrightApp();

  // Runs the program; its exit status (0 also when the start-up gate refuses the library,
  // as the window then simply never opens; 2 for options it does not know or simulator
  // options that cannot work).
  int InitInstance();

 private:
  int& m_argc;
  char** m_argv;
  std::unique_ptr<QApplication> m_application;
  std::vector<std::string> m_args;
};

}  // namespace chipwright
