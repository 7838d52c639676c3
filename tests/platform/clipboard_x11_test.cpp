// The X11 clipboard backend on a real X server, seen from a second X client: a connection of the
// test's own that converts and owns the CLIPBOARD selection like any other program would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "support/display_turn.h"
#include "platform/clipboard.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing_support::DisplayTurn;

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
  std::optional<std::string> paste(std::chrono::milliseconds limit = 2s) {
    XConvertSelection(d_, clipboard_, utf8_, property_, window_, CurrentTime);
    XFlush(d_);
    for (auto end = Clock::now() + limit; Clock::now() < end;) {
      XEvent e;
      if (!nextEvent(e, 20ms) || e.type != SelectionNotify) continue;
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
  void serveWhile(Done done, std::chrono::milliseconds limit = 3s) {
    for (auto end = Clock::now() + limit; !done() && Clock::now() < end;) {
      XEvent e;
      if (!nextEvent(e, 10ms) || e.type != SelectionRequest) continue;
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = r.requestor;
      reply.selection = r.selection;
      reply.target = r.target;
      reply.time = r.time;
      if (r.target == utf8_ && text_) {
        XChangeProperty(d_, r.requestor, r.property, utf8_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text_->data()), static_cast<int>(text_->size()));
        reply.property = r.property;
      }
      XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
      XFlush(d_);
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

// Our backend's read, run beside the other client, which answers it meanwhile.
std::optional<std::string> readServedBy(OtherClient& other) {
  auto read = std::async(std::launch::async, [] { return platform::clipboard().readText(); });
  other.serveWhile([&] { return read.wait_for(0s) == std::future_status::ready; });
  return read.get();
}

template <class Pred>
bool within(std::chrono::milliseconds limit, Pred pred) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(5ms))
    if (pred()) return true;
  return pred();
}

class ClipboardX11 : public testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X server (DISPLAY)";
    turn_.emplace(display);
  }
  std::optional<DisplayTurn> turn_;
};

TEST_F(ClipboardX11, TextWeWriteIsPastedByAnotherClient) {
  OtherClient other;
  const std::string text = "Grüße ✓ 𝄞 from the agent";
  ASSERT_FALSE(platform::clipboard().writeText(text));
  EXPECT_EQ(other.paste(), text);
  EXPECT_EQ(platform::clipboard().readText(), text) << "our own text reads back without a round trip";
}

TEST_F(ClipboardX11, TextAnotherClientCopiedIsReadWithinTheLimit) {
  const std::string longest(platform::maxClipboardUnits, 'x');
  struct Case {
    const char* what;
    std::string copied;
    std::string read;
  } cases[] = {
      {"plain", "copied élsewhere", "copied élsewhere"},
      {"cut at NUL", std::string("before\0after", 12), "before"},
      {"at the limit", longest, longest},
      {"past the limit", longest + "yz", longest},
      // A character outside the BMP takes two UTF-16 units and does not fit the last one.
      {"pair at the edge", std::string(platform::maxClipboardUnits - 1, 'x') + "𝄞", longest.substr(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OtherClient other;
    other.copy(c.copied);
    auto read = readServedBy(other);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), c.read.size());
    EXPECT_TRUE(*read == c.read);
  }
}

TEST_F(ClipboardX11, NothingIsReadFromAnOwnerWithoutText) {
  OtherClient other;
  other.copy(std::nullopt);
  EXPECT_FALSE(readServedBy(other)) << "the owner refuses text";

  other.copy("never handed out");  // nobody serves it from here on
  auto started = Clock::now();
  EXPECT_FALSE(platform::clipboard().readText());
  EXPECT_LT(Clock::now() - started, 1500ms) << "an owner that does not answer is given up on";
}

TEST_F(ClipboardX11, SequenceMovesWithEveryOwnerChange) {
  platform::Clipboard& clip = platform::clipboard();
  OtherClient other;
  std::uint64_t before = clip.sequence();
  other.copy("theirs");
  EXPECT_TRUE(within(2s, [&] { return clip.sequence() > before; })) << "another client's copy";

  before = clip.sequence();
  ASSERT_FALSE(clip.writeText("ours"));
  EXPECT_GT(clip.sequence(), before) << "our own write has moved it by the time the write returns";

  before = clip.sequence();
  other.copy("theirs again");
  EXPECT_TRUE(within(2s, [&] { return clip.sequence() > before; })) << "a copy taking it back from us";
}

}  // namespace
