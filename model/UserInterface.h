// How the toolkit-free core talks to the user. The window, the command line and the tests
// each implement it; the core never knows which one it is talking to.
#pragma once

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

  // The main window, where there is one; a user interface without a window ignores these.
  virtual void SetWindowCaption(const std::string& /*caption*/) {}
  // Moves the main window's top-left corner to (x, y) in screen pixels, without resizing.
  virtual void MoveWindow(int /*x*/, int /*y*/) {}
  // The main window's current top-left corner; false when there is no window.
  virtual bool GetWindowPosition(int* /*x*/, int* /*y*/) const { return false; }
};

}  // namespace chipwright
