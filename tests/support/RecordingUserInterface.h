// SPDX-License-Identifier: MIT
// A user interface for tests: records everything the core shows and answers questions from a
// list given in advance (No when the list is used up).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "model/UserInterface.h"

namespace chipwright::test_support {

class RecordingUserInterface : public UserInterface {
 public:
  struct Message {
    std::string text;
    std::string caption;
    MessageIcon icon;
    bool question;
  };

  void ShowMessage(const std::string& text, const std::string& caption,
                   MessageIcon icon) override {
    messages.push_back({text, caption, icon, false});
  }
  bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override {
    messages.push_back({text, caption, icon, true});
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void SetStatusText(const std::string& text) override { statusTexts.push_back(text); }
  void SetProgressRange(int minimum, int maximum) override {
    progressMinimum = minimum;
    progressMaximum = maximum;
    ++progressRangeCalls;
  }
  void SetProgressPosition(int position) override { progressPositions.push_back(position); }
  void SetBusy(bool busy) override { busyChanges.push_back(busy); }
  void SetWindowCaption(const std::string& caption) override { windowCaption = caption; }
  void MoveWindow(int x, int y) override {
    windowMoved = true;
    windowX = x;
    windowY = y;
  }
  bool GetWindowPosition(int* x, int* y) const override {
    if (!hasWindow) return false;
    *x = windowX;
    *y = windowY;
    return true;
  }

  std::vector<Message> messages;
  std::deque<bool> answers;
  std::vector<std::string> statusTexts;
  std::vector<int> progressPositions;
  std::vector<bool> busyChanges;  // SetBusy calls in order
  int progressMinimum = 0;
  int progressMaximum = 0;
  int progressRangeCalls = 0;
  std::string windowCaption;
  bool hasWindow = true;
  bool windowMoved = false;
  int windowX = 0;
  int windowY = 0;
};

}  // namespace chipwright::test_support
