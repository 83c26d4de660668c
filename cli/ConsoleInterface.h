// SPDX-License-Identifier: MIT
// The command line's side of the core's user interface: messages and status texts on
// stderr, and progress as a redrawn bar on a terminal or as a few plain lines otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "model/ProgressText.h"
#include "model/UserInterface.h"

namespace cli {

// The figures as text: " 45%  1.8 MiB of 4.0 MiB  3.1 MiB/s  0:01 left".
std::string FormatProgressFigures(const chipwright::ProgressFigures& figures);

class ConsoleInterface : public chipwright::UserInterface {
 public:
  enum class Style { kQuiet, kLines, kBar };

  ConsoleInterface(std::FILE* out, Style style);
  // The style for stderr: a bar on a terminal, lines otherwise, nothing when quiet.
  static Style StyleFor(std::FILE* out, bool quiet);

  // Text put before every line, such as "unit 2: " for one unit of a gang job.
  void SetLinePrefix(std::string prefix) { m_prefix = std::move(prefix); }

  // The bytes the progress range stands for (the part's size).
  void SetTotalBytes(uint64_t total) { m_totalBytes = total; }

  void ShowMessage(const std::string& text, const std::string& caption,
                   chipwright::MessageIcon icon) override;
  // The command line never asks; a question is answered No.
  bool AskYesNo(const std::string& text, const std::string& caption,
                chipwright::MessageIcon icon) override;
  void SetStatusText(const std::string& text) override;
  void SetProgressRange(int minimum, int maximum) override;
  void SetProgressPosition(int position) override;

  // Waits as the core asks; once Ctrl-C or SIGTERM has come (InterruptWatch), the stop
  // action runs once, and messages of the broken-off flow are no longer shown.
  void WaitWhile(const std::function<bool()>& condition, const std::function<void()>& progress,
                 std::chrono::milliseconds interval) override;
  void SetStopAction(std::function<void()> stop) { m_stop = std::move(stop); }

  // A note for the user (not shown when quiet).
  void Note(const std::string& text);
  // An error (always shown).
  void Error(const std::string& text);
  // A warning that a job goes on regardless (always shown; the text says "Warning").
  void Warning(const std::string& text);

 private:
  using Clock = std::chrono::steady_clock;

  void EndBar();
  chipwright::ProgressFigures Figures(int position) const;
  void DrawBar(const chipwright::ProgressFigures& figures);

  std::FILE* m_out;
  Style m_style;
  uint64_t m_totalBytes = 0;
  std::string m_label;
  std::string m_prefix;
  int m_minimum = 0;
  int m_maximum = 0;
  bool m_rangeSet = false;
  Clock::time_point m_started;
  Clock::time_point m_lastDraw;
  bool m_barShown = false;
  // From the first running status of a flow to its outcome.
  bool m_flowRunning = false;
  Clock::time_point m_flowStarted;
  int m_lastQuarter = -1;  // plain lines: the last quarter reported
  int m_lastPosition = 0;
  std::function<void()> m_stop;
  bool m_stopped = false;
};

}  // namespace cli
