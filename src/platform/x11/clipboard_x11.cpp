// The clipboard on X11: the CLIPBOARD selection. An X selection's text stays with its owner, which
// must answer other clients' requests for as long as it owns it. So a helper thread with its own
// display connection and a hidden window owns the text we write and serves it; it also does our
// reads, because converting a selection means waiting on that same connection's events. Callers
// hand it work and wait for the answer.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/clipboard.h"
#include "util/utf8.h"

namespace platform {

namespace {

using namespace std::chrono_literals;
using Deadline = std::chrono::steady_clock::time_point;

// How long one step of a read may wait for the owner to answer.
constexpr auto ownerAnswer = 1s;
// The most UTF-8 bytes maxClipboardUnits UTF-16 units can take (3 per unit at worst).
constexpr long maxTextBytes = static_cast<long>(maxClipboardUnits) * 3;

// The text as a read on Windows gives it: up to the first NUL, at most maxClipboardUnits UTF-16
// units, malformed bytes as U+FFFD.
std::string boundedText(std::string_view raw) {
  raw = raw.substr(0, raw.find('\0'));
  std::string out;
  std::size_t units = 0;
  for (char32_t cp : util::decodeUTF8(raw)) {
    units += cp >= 0x10000 ? 2 : 1;
    if (units > maxClipboardUnits) break;
    util::appendUTF8(out, cp);
  }
  return out;
}

// Xlib reports request errors to one process-wide handler whose default ends the process. A
// requestor may destroy its window before we answer it; errors on our connection are ignored,
// others go on to the handler we replaced.
std::atomic<Display*> ourDisplay{nullptr};
XErrorHandler previousHandler = nullptr;

int ignoreOurErrors(Display* d, XErrorEvent* e) {
  if (d == ourDisplay.load()) return 0;
  return previousHandler ? previousHandler(d, e) : 0;
}

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(Display* d, int fixesEvent) : d_(d), fixesEvent_(fixesEvent) {
    ourDisplay = d;
    previousHandler = XSetErrorHandler(ignoreOurErrors);
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d_, window_, PropertyChangeMask);  // chunks of incremental transfers
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    targets_ = XInternAtom(d_, "TARGETS", False);
    incr_ = XInternAtom(d_, "INCR", False);
    property_ = XInternAtom(d_, "BREVANTA_CLIPBOARD", False);
    XFixesSelectSelectionInput(d_, window_, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFlush(d_);
    if (pipe(wake_) != 0) std::abort();
    std::thread([this] { run(); }).detach();
  }

  std::uint64_t sequence() override { return sequence_; }

  std::optional<std::string> readText() override {
    return onThread<std::optional<std::string>>([this] { return convert(); });
  }

  util::Error writeText(const std::string& text) override {
    return onThread<util::Error>([this, &text] { return own(text); });
  }

 private:
  template <class T>
  T onThread(std::function<T()> work) {
    std::packaged_task<T()> task(std::move(work));
    std::future<T> result = task.get_future();
    {
      std::lock_guard g(mu_);
      queue_.emplace_back([&task] { task(); });
    }
    char byte = 0;
    if (write(wake_[1], &byte, 1) != 1) std::abort();
    return result.get();
  }

  // The helper thread, for the life of the process.
  void run() {
    pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      handlePending();
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char drained[64];
        if (read(wake_[0], drained, sizeof drained) < 0) continue;
        std::deque<std::function<void()>> work;
        {
          std::lock_guard g(mu_);
          work.swap(queue_);
        }
        for (auto& w : work) w();
      }
    }
  }

  // Handles every event already received or waiting on the connection.
  void handlePending() {
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      handle(e);
    }
  }

  void handle(XEvent& e) {
    if (e.type == fixesEvent_ + XFixesSelectionNotify) {
      if (reinterpret_cast<XFixesSelectionNotifyEvent&>(e).selection == clipboard_) ++sequence_;
    } else if (e.type == SelectionRequest) {
      serve(e.xselectionrequest);
    } else if (e.type == SelectionClear && e.xselectionclear.selection == clipboard_) {
      owned_.reset();
    }
  }

  // Answers another client that asks for our text, or for the formats we offer.
  void serve(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d_;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;  // refused unless we can answer
    Atom property = r.property == None ? r.target : r.property;  // as clients before ICCCM 2 ask
    if (r.selection == clipboard_ && owned_) {
      if (r.target == targets_) {
        Atom offered[] = {targets_, utf8_};
        XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
        reply.property = property;
      } else if (r.target == utf8_) {
        XChangeProperty(d_, r.requestor, property, utf8_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(owned_->data()), static_cast<int>(owned_->size()));
        reply.property = property;
      }
    }
    XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d_);
  }

  util::Error own(const std::string& text) {
    owned_ = text;
    XSetSelectionOwner(d_, clipboard_, window_, CurrentTime);
    if (XGetSelectionOwner(d_, clipboard_) != window_) {
      owned_.reset();
      return util::Error("o servidor X recusou a área de transferência");
    }
    // The owner change is counted before the caller reads the sequence number again, so that
    // our own write never looks like someone else's.
    XSync(d_, False);
    handlePending();
    return {};
  }

  std::optional<std::string> convert() {
    Window owner = XGetSelectionOwner(d_, clipboard_);
    if (owner == None) return std::nullopt;
    if (owner == window_) return owned_ ? std::optional(boundedText(*owned_)) : std::nullopt;
    XDeleteProperty(d_, window_, property_);
    XConvertSelection(d_, clipboard_, utf8_, property_, window_, CurrentTime);
    XEvent e;
    bool answered = waitFor(std::chrono::steady_clock::now() + ownerAnswer, e, [&](const XEvent& ev) {
      return ev.type == SelectionNotify && ev.xselection.requestor == window_ && ev.xselection.selection == clipboard_;
    });
    if (!answered || e.xselection.property == None) return std::nullopt;
    Atom type = None;
    std::string text = takeProperty(type);
    if (type == incr_) return incremental();
    if (type != utf8_) return std::nullopt;
    return boundedText(text);
  }

  // A large text comes in pieces: each piece we delete brings the next, an empty one ends it.
  std::optional<std::string> incremental() {
    std::string text;
    for (;;) {
      XEvent e;
      bool more = waitFor(std::chrono::steady_clock::now() + ownerAnswer, e, [&](const XEvent& ev) {
        return ev.type == PropertyNotify && ev.xproperty.window == window_ && ev.xproperty.atom == property_ &&
               ev.xproperty.state == PropertyNewValue;
      });
      if (!more) return std::nullopt;
      Atom type = None;
      std::string piece = takeProperty(type);
      if (piece.empty()) break;
      if (static_cast<long>(text.size()) < maxTextBytes) text += piece;
    }
    return boundedText(text);
  }

  // Reads and deletes our window's transfer property.
  std::string takeProperty(Atom& type) {
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d_, window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
      if (format == 8) out.assign(reinterpret_cast<const char*>(data), items);
      XFree(data);
    }
    return out;
  }

  // Handles events until one satisfies `match` (returned in `out`) or the deadline passes.
  bool waitFor(Deadline deadline, XEvent& out, const std::function<bool(const XEvent&)>& match) {
    pollfd fd{ConnectionNumber(d_), POLLIN, 0};
    for (;;) {
      while (XPending(d_)) {
        XNextEvent(d_, &out);
        if (match(out)) return true;
        handle(out);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  Display* d_;
  const int fixesEvent_;
  Window window_ = None;
  Atom clipboard_ = None, utf8_ = None, targets_ = None, incr_ = None, property_ = None;
  int wake_[2] = {-1, -1};
  std::atomic<std::uint64_t> sequence_{0};
  std::optional<std::string> owned_;  // helper thread only: the text we own, if we still do
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
};

// No X server to reach: nothing ever changes, there is nothing to read, and writes fail.
class NoDisplayClipboard final : public Clipboard {
 public:
  std::uint64_t sequence() override { return 0; }
  std::optional<std::string> readText() override { return std::nullopt; }
  util::Error writeText(const std::string&) override {
    return util::Error("sem servidor X (DISPLAY) para a área de transferência");
  }
};

Clipboard* openBackend() {
  const char* name = std::getenv("DISPLAY");
  Display* d = name && *name ? XOpenDisplay(nullptr) : nullptr;
  // XFixes tells us of every owner change, which is what the sequence number counts.
  int event = 0, error = 0, major = 5, minor = 0;
  if (d && XFixesQueryExtension(d, &event, &error) && XFixesQueryVersion(d, &major, &minor))
    return new X11Clipboard(d, event);
  if (d) XCloseDisplay(d);
  return new NoDisplayClipboard;
}

}  // namespace

Clipboard& clipboard() {
  // Never destroyed: the helper thread serves our text until the process ends.
  static Clipboard& backend = *openBackend();
  return backend;
}

}  // namespace platform
