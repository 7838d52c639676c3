#pragma once
// Native question boxes. The approval box is the question the person at the computer answers
// before a viewer gets in; it is found again by its caption, so the caption must be unique on the
// desktop. A Yes/No box asks once, at start.
#include <chrono>
#include <string>

namespace platform {

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Shows an OK/Cancel question box (question icon, Cancel as the default button, topmost)
  // with no owner window, and blocks until it is answered, closed, or `timeout` has passed.
  // True only for OK. Without a reachable desktop it logs the request and waits, unanswered,
  // until closed or timed out.
  virtual bool askApproval(const std::string& text, const std::string& caption,
                           std::chrono::milliseconds timeout) = 0;
  // Up to 20 times, 100 ms apart: looks for the box with this caption and, once found, brings
  // it to the front above other windows and flashes it.
  virtual void raiseApproval(const std::string& caption) = 0;
  // Closes the box with this caption as if Cancel had been clicked; nothing when none is open.
  virtual void closeApproval(const std::string& caption) = 0;

  // Shows a Yes/No box with the information icon and no owner window, and blocks until it is
  // answered or closed. True only for Yes; false at once without a desktop to show it on.
  virtual bool askYesNo(const std::string& text, const std::string& caption) = 0;
};

// The backend of this build.
Dialogs& dialogs();

}  // namespace platform
