// SPDX-License-Identifier: MIT
// How the toolkit-free core talks to the user. The window, the command line and the tests
// each implement it; the core never knows which one it is talking to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace chipwright {

enum class MessageIcon { kNone, kInformation, kWarning, kError, kQuestion };

// Caption of the program's own message boxes.
inline constexpr const char* kProgramCaption = "Chipwright";

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // A modal message with an OK button.
  virtual void ShowMessage(const std::string& text, const std::string& caption,
                           MessageIcon icon) = 0;
  // A modal Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& caption,
                        MessageIcon icon) = 0;

  // The one-line status text of the main window.
  virtual void SetStatusText(const std::string& text) = 0;
  // Progress of a long operation: the range first, then positions within it.
  virtual void SetProgressRange(int minimum, int maximum) = 0;
  virtual void SetProgressPosition(int position) = 0;

  // Returns once `condition` is false. Meanwhile `progress` (when given) is called about once
  // per `interval`. Called on the thread that runs the flows while they wait for a worker or
  // for time to pass. Without an event loop (the command line) it pauses in between
  // (PauseForWait); a window keeps its event loop turning instead, so that it repaints and
  // answers meanwhile.
  virtual void WaitWhile(const std::function<bool()>& condition,
                         const std::function<void()>& progress,
                         std::chrono::milliseconds interval);
  // Tells a WaitWhile in progress that its condition may have turned false, so that a pause
  // of PauseForWait ends at once rather than after the rest of its interval (a gang's units
  // would otherwise each finish up to a whole interval late). Safe from any thread.
  void WakeWait();
  // On from the start of a flow to the end of its outcome: a window locks what could change
  // the flow's part, settings or image (buttons, editor, unit list, menus, closing) and shows
  // the wait cursor.
  virtual void SetBusy(bool /*busy*/) {}

  // The main window, where there is one; a user interface without a window ignores these.
  virtual void SetWindowCaption(const std::string& /*caption*/) {}
  // Moves the main window's top-left corner to (x, y) in screen pixels, without resizing.
  virtual void MoveWindow(int /*x*/, int /*y*/) {}
  // The main window's current top-left corner; false when there is no window.
  virtual bool GetWindowPosition(int* /*x*/, int* /*y*/) const { return false; }

 protected:
  // The pause of a wait without an event loop: `interval`, or until WakeWait. A WakeWait
  // that came before the pause began ends it at once, so that none is lost.
  void PauseForWait(std::chrono::milliseconds interval);

 private:
  // What WakeWait hands to PauseForWait; a copy of a user interface starts with its own.
  struct WakeNotice {
    WakeNotice() = default;
    WakeNotice(const WakeNotice&) {}
    WakeNotice& operator=(const WakeNotice&) { return *this; }
    std::mutex mutex;
    std::condition_variable changed;
    bool woken = false;
  };
  WakeNotice m_wake;
};

}  // namespace chipwright
