// SPDX-License-Identifier: MIT
#include "cli/Interrupt.h"

#include <signal.h>

namespace cli {

namespace {

volatile sig_atomic_t g_signal = 0;
struct sigaction g_previousInt {};
struct sigaction g_previousTerm {};

void NoteSignal(int number) {
  g_signal = number;
  // The next one ends the program: a user who presses Ctrl-C twice means it.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(number, &plain, nullptr);
}

}  // namespace

InterruptWatch::InterruptWatch() {
  g_signal = 0;
  struct sigaction note {};
  note.sa_handler = NoteSignal;
  sigemptyset(&note.sa_mask);
  note.sa_flags = SA_RESTART;
  sigaction(SIGINT, &note, &g_previousInt);
  sigaction(SIGTERM, &note, &g_previousTerm);
}

InterruptWatch::~InterruptWatch() {
  sigaction(SIGINT, &g_previousInt, nullptr);
  sigaction(SIGTERM, &g_previousTerm, nullptr);
}

int InterruptWatch::Signal() { return g_signal; }

}  // namespace cli
