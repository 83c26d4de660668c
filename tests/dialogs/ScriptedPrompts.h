// SPDX-License-Identifier: MIT
// File and text prompts answered from values the test sets in advance.
#pragma once

#include <deque>
#include <string>

#include "dialogs/DialogPrompts.h"

namespace chipwright::test_support {

class ScriptedPrompts : public DialogPrompts {
 public:
  std::string ChooseFileToOpen(QWidget*, std::string* format) override {
    *format = NextFormat();
    return Next();
  }
  std::string ChooseFileToSave(QWidget*, std::string* format) override {
    *format = NextFormat();
    return Next();
  }
  bool AskText(QWidget*, const std::string& caption, const std::string&,
               std::string* text) override {
    askedCaptions.push_back(caption);
    if (answers.empty()) return false;
    *text = Next();
    return true;
  }

  // Paths or texts, in the order they are asked for; an empty path is a cancel.
  std::deque<std::string> answers;
  std::deque<std::string> askedCaptions;
  // The format chosen in each file dialog ("bin", "ihex", "srec"); none left: by extension.
  std::deque<std::string> formats;

 private:
  std::string NextFormat() {
    if (formats.empty()) return {};
    std::string format = formats.front();
    formats.pop_front();
    return format;
  }
  std::string Next() {
    if (answers.empty()) return {};
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

}  // namespace chipwright::test_support
