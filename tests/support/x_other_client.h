#pragma once
// Another program on the same X desktop, for the tests of our clipboard: a connection of the
// test's own that converts and owns the CLIPBOARD selection like any other program would.
// Include it after GoogleTest and our headers: Xlib defines macros (None, Bool, Status) that
// clash with names there.
#include <poll.h>

#include <chrono>
#include <optional>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "support/x_selection_owner.h"

namespace testing_support {

// Another program on the same desktop.
class OtherClient {
 public:
  OtherClient() : d_(XOpenDisplay(nullptr)) {
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    property_ = XInternAtom(d_, "OTHER_CLIENT_PASTE", False);
  }
  ~OtherClient() { XCloseDisplay(d_); }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  // Pastes: asks the owner for the text and waits for it up to `limit`.
  std::optional<std::string> paste(std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    XConvertSelection(d_, clipboard_, utf8_, property_, window_, CurrentTime);
    XFlush(d_);
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      XEvent e;
      if (!nextEvent(e, std::chrono::milliseconds(20)) || e.type != SelectionNotify) continue;
      if (e.xselection.property == None) return std::nullopt;
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(d_, window_, property_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                         &data);
      std::string text(reinterpret_cast<const char*>(data), items);
      XFree(data);
      if (type != utf8_) return std::nullopt;
      return text;
    }
    return std::nullopt;
  }

  // Copies: takes the selection; `serveWhile` answers requests for `content` until `done` holds.
  // Nothing stands for content that is not text (an image), whose owner refuses text requests.
  void copy(std::optional<std::string> content) {
    text_ = std::move(content);
    XSetSelectionOwner(d_, clipboard_, window_, CurrentTime);
    XSync(d_, False);  // owner by the time we return, whatever connection asks next
  }
  template <class Done>
  void serveWhile(Done done, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    for (auto end = std::chrono::steady_clock::now() + limit; !done() && std::chrono::steady_clock::now() < end;) {
      XEvent e;
      if (!nextEvent(e, std::chrono::milliseconds(10)) || e.type != SelectionRequest) continue;
      answerSelectionRequest(d_, e.xselectionrequest, text_);
    }
  }

 private:
  bool nextEvent(XEvent& e, std::chrono::milliseconds wait) {
    if (!XPending(d_)) {
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(wait.count()));
      if (!XPending(d_)) return false;
    }
    XNextEvent(d_, &e);
    return true;
  }

  Display* d_;
  Window window_;
  Atom clipboard_, utf8_, property_;
  std::optional<std::string> text_;
};

}  // namespace testing_support
