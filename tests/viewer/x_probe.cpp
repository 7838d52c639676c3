// A program of the test's own on the X desktop, for the viewer's browser tests: it paints a window
// of a known colour over the whole screen, records what is typed and clicked into it, reports
// which keys the server holds down, and copies and pastes the CLIPBOARD like any other program.
// One command per line on standard input, one answer line per command ("ok …" or "error …"):
//
//   window R G B     a full-screen window of that colour, mapped, raised and focused
//   typed            the text typed into it so far, as a JSON string
//   clicks           the buttons pressed in it so far: a JSON array of [x, y, button]
//   reset            forgets what was typed and clicked
//   held KEYSYM      "ok 1" when the key of that keysym (e.g. Shift_L) is down, else "ok 0"
//   copy TEXT        owns the CLIPBOARD with TEXT, served from then on
//   paste            the CLIPBOARD's text as a JSON string, or null
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "support/x_selection_owner.h"
#include "util/json.h"
#include "util/utf8.h"

namespace {

// `s` as a JSON string.
std::string jsonString(const std::string& s) {
  util::json::Writer w;
  w.string(s);
  return w.text();
}

// The character a key press typed: Latin-1 keysyms are their code points, Unicode keysyms carry
// theirs; Return and Tab as themselves; anything else types nothing.
std::optional<unsigned long> typedChar(KeySym sym) {
  if (sym >= 0x20 && sym <= 0xFF) return sym;
  if (sym >= 0x1000100 && sym <= 0x110FFFF) return sym - 0x1000000;
  if (sym == XK_Return) return '\n';
  if (sym == XK_Tab) return '\t';
  return std::nullopt;
}

class Probe {
 public:
  Probe() : d_(XOpenDisplay(nullptr)) {
    if (!d_) {
      std::cerr << "x_probe: no X display\n";
      std::exit(1);
    }
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    property_ = XInternAtom(d_, "X_PROBE_PASTE", False);
    owner_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
  }

  int fd() const { return ConnectionNumber(d_); }

  void pump() {
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      handle(e);
    }
  }

  std::string command(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "window") {
      unsigned r = 0, g = 0, b = 0;
      in >> r >> g >> b;
      return window(r, g, b);
    }
    if (cmd == "typed") return "ok " + jsonString(typed_);
    if (cmd == "clicks") {
      std::string out = "ok [";
      for (std::size_t i = 0; i < clicks_.size(); ++i) {
        if (i) out += ",";
        out += "[" + std::to_string(clicks_[i][0]) + "," + std::to_string(clicks_[i][1]) + "," +
               std::to_string(clicks_[i][2]) + "]";
      }
      return out + "]";
    }
    if (cmd == "reset") {
      typed_.clear();
      clicks_.clear();
      return "ok";
    }
    if (cmd == "held") {
      std::string name;
      in >> name;
      KeySym sym = XStringToKeysym(name.c_str());
      KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d_, sym);
      if (!code) return "error unknown keysym " + name;
      char keys[32];
      XQueryKeymap(d_, keys);
      return std::string("ok ") + ((keys[code / 8] >> (code % 8)) & 1 ? "1" : "0");
    }
    if (cmd == "copy") {
      std::string text;
      std::getline(in >> std::ws, text);
      copied_ = text;
      XSetSelectionOwner(d_, clipboard_, owner_, CurrentTime);
      XSync(d_, False);
      return XGetSelectionOwner(d_, clipboard_) == owner_ ? "ok" : "error not the owner";
    }
    if (cmd == "paste") return paste();
    return "error unknown command " + cmd;
  }

 private:
  std::string window(unsigned r, unsigned g, unsigned b) {
    Screen* s = DefaultScreenOfDisplay(d_);
    if (window_) XDestroyWindow(d_, window_);
    XSetWindowAttributes a{};
    a.override_redirect = True;  // no window manager on the test's X server: placed as asked
    a.background_pixel = (r << 16) | (g << 8) | b;  // TrueColor 24-bit
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | ExposureMask | StructureNotifyMask;
    window_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, static_cast<unsigned>(WidthOfScreen(s)),
                            static_cast<unsigned>(HeightOfScreen(s)), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(d_, window_);
    XSync(d_, False);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5); !mapped_;) {
      if (std::chrono::steady_clock::now() > end) return "error the window never showed";
      waitEvent(std::chrono::milliseconds(50));
    }
    XSetInputFocus(d_, window_, RevertToParent, CurrentTime);
    XClearWindow(d_, window_);
    XSync(d_, False);
    return "ok";
  }

  bool waitEvent(std::chrono::milliseconds wait) {
    if (!XPending(d_)) {
      pollfd p{fd(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(wait.count()));
      if (!XPending(d_)) return false;
    }
    XEvent e;
    XNextEvent(d_, &e);
    handle(e);
    return true;
  }

  void handle(XEvent& e) {
    if (e.type == MapNotify && e.xmap.window == window_) {
      mapped_ = true;
    } else if (e.type == DestroyNotify && e.xdestroywindow.window == window_) {
      mapped_ = false;
    } else if (e.type == MappingNotify) {
      XRefreshKeyboardMapping(&e.xmapping);  // characters typed on keycodes the agent lends out
    } else if (e.type == KeyPress) {
      char buf[16];
      KeySym sym = NoSymbol;
      XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
      if (auto c = typedChar(sym)) util::appendUTF8(typed_, static_cast<char32_t>(*c));
    } else if (e.type == ButtonPress) {
      clicks_.push_back({e.xbutton.x, e.xbutton.y, static_cast<int>(e.xbutton.button)});
    } else if (e.type == SelectionRequest) {
      testing_support::answerSelectionRequest(d_, e.xselectionrequest, copied_);
    } else if (e.type == SelectionNotify && e.xselection.requestor == owner_) {
      pasted_ = e.xselection;
    }
  }

  std::string paste() {
    pasted_.reset();
    XConvertSelection(d_, clipboard_, utf8_, property_, owner_, CurrentTime);
    XFlush(d_);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3); !pasted_;)
      if (std::chrono::steady_clock::now() > end) return "error no answer from the clipboard's owner";
      else waitEvent(std::chrono::milliseconds(20));
    if (pasted_->property == None) return "ok null";
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d_, owner_, property_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after, &data);
    std::string text(reinterpret_cast<const char*>(data), items);
    XFree(data);
    return type == utf8_ ? "ok " + jsonString(text) : "ok null";
  }

  Display* d_;
  Window owner_ = 0;
  Window window_ = 0;
  bool mapped_ = false;
  Atom clipboard_, utf8_, property_;
  std::string typed_;
  std::vector<std::array<int, 3>> clicks_;
  std::optional<std::string> copied_;
  std::optional<XSelectionEvent> pasted_;
};

}  // namespace

int main() {
  Probe probe;
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {probe.fd(), POLLIN, 0}};
    probe.pump();
    ::poll(fds, 2, 100);
    probe.pump();
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buf[4096];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) return 0;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        std::cout << probe.command(line) << std::endl;
      }
    }
  }
}
