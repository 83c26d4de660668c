// SPDX-License-Identifier: MIT
#include "cli/ConsoleInterface.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "cli/DisplayWidth.h"
#include "cli/Interrupt.h"
#include "flows/Operations.h"
#include "platform/Language.h"

namespace cli {

using chipwright::FormatBytes;
using chipwright::FormatDuration;
using chipwright::ProgressFigures;

namespace {

constexpr const char* kRunningSuffix = "…";
constexpr int kMaxBarWidth = 30;
// A terminal bar is redrawn at most this often.
constexpr std::chrono::milliseconds kRedrawInterval{100};

int TerminalColumns(std::FILE* out) {
  struct winsize size {};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string FormatProgressFigures(const ProgressFigures& f) {
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(f.fraction * 100.0));
  std::string text = percent;
  if (f.total > 0) {
    text += "  " + platform::Tr("%1 of %2", {FormatBytes(f.bytes), FormatBytes(f.total)});
    if (f.bytesPerSecond > 0) text += "  " + FormatBytes(static_cast<uint64_t>(f.bytesPerSecond)) + "/s";
  }
  if (f.secondsLeft >= 0 && f.fraction < 1.0) text += "  " + platform::Tr("%1 left", {FormatDuration(f.secondsLeft)});
  return text;
}

ConsoleInterface::ConsoleInterface(std::FILE* out, Style style) : m_out(out), m_style(style) {}

ConsoleInterface::Style ConsoleInterface::StyleFor(std::FILE* out, bool quiet) {
  if (quiet) return Style::kQuiet;
  return ::isatty(::fileno(out)) ? Style::kBar : Style::kLines;
}

void ConsoleInterface::EndBar() {
  if (!m_barShown) return;
  std::fputs("\n", m_out);
  std::fflush(m_out);
  m_barShown = false;
}

void ConsoleInterface::ShowMessage(const std::string& text, const std::string& /*caption*/,
                                   chipwright::MessageIcon icon) {
  // The result box of a flow the user broke off; the command says what happened instead.
  if (m_stopped) return;
  const bool important =
      icon == chipwright::MessageIcon::kError || icon == chipwright::MessageIcon::kWarning;
  if (!important && m_style == Style::kQuiet) return;
  EndBar();
  std::fprintf(m_out, "%s%s\n", m_prefix.c_str(), platform::Tr(text).c_str());
  std::fflush(m_out);
}

bool ConsoleInterface::AskYesNo(const std::string& text, const std::string& caption,
                                chipwright::MessageIcon icon) {
  ShowMessage(text, caption, icon);
  return false;
}

void ConsoleInterface::WaitWhile(const std::function<bool()>& condition,
                                 const std::function<void()>& progress,
                                 std::chrono::milliseconds interval) {
  while (condition()) {
    if (InterruptWatch::Signal() != 0 && !m_stopped) {
      m_stopped = true;
      if (m_stop) m_stop();
    }
    PauseForWait(interval);
    if (progress) progress();
  }
}

void ConsoleInterface::SetStatusText(const std::string& text) {
  EndBar();
  if (EndsWith(text, kRunningSuffix)) {
    if (!m_flowRunning) m_flowStarted = Clock::now();
    m_flowRunning = true;
    m_label = text;
    m_rangeSet = false;
    m_lastQuarter = -1;
    return;
  }
  m_label.clear();
  const bool timed = m_flowRunning;
  m_flowRunning = false;
  if (text.empty() || m_style == Style::kQuiet) return;
  const std::string shown = platform::Tr(text);
  if (!timed) {
    std::fprintf(m_out, "%s%s\n", m_prefix.c_str(), shown.c_str());
  } else {
    const double seconds = std::chrono::duration<double>(Clock::now() - m_flowStarted).count();
    std::fprintf(m_out, "%s%s  (%.2f s)\n", m_prefix.c_str(), shown.c_str(), seconds);
  }
  std::fflush(m_out);
}

void ConsoleInterface::SetProgressRange(int minimum, int maximum) {
  EndBar();
  m_minimum = minimum;
  m_maximum = maximum;
  m_rangeSet = true;
  m_started = Clock::now();
  m_lastDraw = Clock::time_point();
  m_lastQuarter = -1;
  m_lastPosition = minimum;
}

ProgressFigures ConsoleInterface::Figures(int position) const {
  // An erase moves through units, not bytes: its progress is a share of the work only.
  const uint64_t total = m_label == chipwright::kStatusErasing ? 0 : m_totalBytes;
  const double seconds = std::chrono::duration<double>(Clock::now() - m_started).count();
  return chipwright::MeasureProgress(m_minimum, m_maximum, position, total, seconds);
}

void ConsoleInterface::DrawBar(const ProgressFigures& f) {
  // The line must never wrap, or the carriage return would no longer redraw it: the figures
  // give up detail on a narrow terminal, and the bar takes what room is left.
  // The label is kept as the flow set it (its words say which flow runs); it is shown translated.
  const std::string label = platform::Tr(m_label);
  const int columns = TerminalColumns(m_out) - 1 - DisplayWidth(m_prefix + label) - 1;
  ProgressFigures brief = f;
  brief.total = 0;
  ProgressFigures bare = brief;
  bare.secondsLeft = -1;
  const ProgressFigures* const candidates[] = {&f, &brief, &bare};
  std::string figures;
  for (const ProgressFigures* candidate : candidates) {
    figures = FormatProgressFigures(*candidate);
    if (static_cast<int>(figures.size()) <= columns) break;
  }
  const int width = std::clamp(columns - static_cast<int>(figures.size()) - 3, 0, kMaxBarWidth);
  std::string bar;
  if (width >= 5) {
    const int filled = static_cast<int>(f.fraction * width);
    bar = " [" + std::string(static_cast<std::size_t>(filled), '#') +
          std::string(static_cast<std::size_t>(width - filled), '.') + "]";
  }
  std::fprintf(m_out, "\r%s%s%s %s\x1b[K", m_prefix.c_str(), label.c_str(), bar.c_str(), figures.c_str());
  std::fflush(m_out);
  m_barShown = true;
}

void ConsoleInterface::SetProgressPosition(int position) {
  if (m_style == Style::kQuiet || !m_rangeSet) return;
  const ProgressFigures f = Figures(position);
  if (m_style == Style::kBar) {
    const Clock::time_point now = Clock::now();
    const bool finished = f.fraction >= 1.0;
    if (!finished && position == m_lastPosition && m_barShown) return;
    if (!finished && now - m_lastDraw < kRedrawInterval) return;
    m_lastDraw = now;
    m_lastPosition = position;
    DrawBar(f);
    return;
  }
  // Plain lines: one each time a further quarter is reached.
  const int quarter = static_cast<int>(f.fraction * 4.0);
  if (quarter <= m_lastQuarter || quarter == 0) return;
  m_lastQuarter = quarter;
  std::fprintf(m_out, "%s%s %s\n", m_prefix.c_str(), platform::Tr(m_label).c_str(), FormatProgressFigures(f).c_str());
  std::fflush(m_out);
}

void ConsoleInterface::Note(const std::string& text) {
  if (m_style == Style::kQuiet) return;
  EndBar();
  std::fprintf(m_out, "%s%s\n", m_prefix.c_str(), platform::Tr(text).c_str());
  std::fflush(m_out);
}

void ConsoleInterface::Warning(const std::string& text) {
  EndBar();
  std::fprintf(m_out, "%s%s\n", m_prefix.c_str(), text.c_str());
  std::fflush(m_out);
}

void ConsoleInterface::Error(const std::string& text) {
  EndBar();
  std::fprintf(m_out, "chipwright-cli: %s%s\n", m_prefix.c_str(), platform::Tr(text).c_str());
  std::fflush(m_out);
}

}  // namespace cli
