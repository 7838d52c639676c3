// The Linux approval box on a real X server, seen from outside by a second X client (xdotool,
// xprop), and the wait that stands in for it when there is no desktop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "support/command_output.h"
#include "support/turn.h"
#include "platform/dialogs.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One question for every approval in this file, with accented letters and a blank line in it.
constexpr const char* question = "Alguém quer controlar este computador agora.\n\nPermitir?";

// A caption no other box on this X server has: letters, digits and spaces only, so it can be
// given to xdotool as an anchored pattern.
std::string uniqueCaption(const char* what) {
  // The counter keeps captions from one process apart, and the pid keeps them apart from other
  // test processes on the same server. For example, the third call in pid 4321 with "raise" ends
  // in "raise 4321 3".
  static std::atomic<int> serial{0};
  return fmt::format("Brevanta dialogs test {} {} {}", what, ::getpid(), ++serial);
}

using testing_support::commandOutput;

// The mapped top-level windows whose title is exactly `caption`.
std::vector<std::string> windowsTitled(const std::string& caption) {
  // The caption goes between ^ and $ inside single quotes, so it must hold no quote or pattern
  // character. --onlyvisible leaves out unmapped windows, so a box that has been taken away counts
  // as gone. Errors are thrown away.
  std::istringstream ids(commandOutput(fmt::format("xdotool search --onlyvisible --name '^{}$' 2>/dev/null", caption)));
  std::vector<std::string> out;
  // Reads whitespace-separated ids until the stream runs out; empty output gives an empty list.
  for (std::string id; ids >> id;) out.push_back(id);
  return out;
}

// xprop's text for one property of one window. Callers search it for atom names and phrases rather
// than parsing it; it is empty when xprop prints nothing to stdout.
std::string property(const std::string& window, const char* name) {
  return commandOutput(fmt::format("xprop -id {} {} 2>/dev/null", window, name));
}

// Polls every 20 ms until pred holds or the limit passes. It then checks once more, so a condition
// that turned true at the deadline still counts.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 2s) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms))
    if (pred()) return true;
  return pred();
}

// askApproval on a worker thread of its own; the box is closed when the test ends, whatever happened.
class AskedBox {
 public:
  // The worker lambda reads caption_ through this. Members are built in declaration order, so
  // caption_ must stay declared before answer_, or the worker could read an unbuilt string.
  AskedBox(std::string caption, std::chrono::milliseconds timeout)
      : caption_(std::move(caption)),
        started_(Clock::now()),
        answer_(std::async(std::launch::async,
                           [this, timeout] { return platform::dialogs().askApproval(question, caption_, timeout); })) {}
  // Runs even when an assertion ended the test early, so no box is left on screen for the next
  // test.
  ~AskedBox() { platform::dialogs().closeApproval(caption_); }

  const std::string& caption() const { return caption_; }
  Clock::time_point started() const { return started_; }
  // The box's one window, once it is on screen; empty when it does not appear.
  std::string window() const {
    std::vector<std::string> ids;
    // Waits up to 10 s for exactly one matching window. Two windows with the same title would keep
    // the wait going and end with an empty id.
    eventually([&] { return (ids = windowsTitled(caption_)).size() == 1; }, std::chrono::seconds(10));
    return ids.size() == 1 ? ids[0] : "";
  }
  // Only waits and does not take the answer, so it can be called again. answer() consumes the
  // future and can be called only once.
  bool answered(std::chrono::milliseconds within) { return answer_.wait_for(within) == std::future_status::ready; }
  bool answer() { return answer_.get(); }

 private:
  std::string caption_;
  Clock::time_point started_;
  // The destructor body closes the box before this future is destroyed. Destroying a future from
  // std::async waits for its worker, so that close is what lets the wait end.
  std::future<bool> answer_;
};

using testing_support::DisplayTurn;

// Skips when DISPLAY is unset. Otherwise it holds a DisplayTurn for that display from set-up until
// the fixture is destroyed.
class DialogsOnDesktop : public testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display) GTEST_SKIP() << "DISPLAY is unset; run under scripts/with-xvfb";
    turn_.emplace(display);
  }

 private:
  std::optional<DisplayTurn> turn_;
};

TEST_F(DialogsOnDesktop, BoxShowsItsCaptionAboveOtherWindowsAndCloseAnswersCancel) {
  AskedBox box(uniqueCaption("close"), 10s);
  std::string window = box.window();
  ASSERT_FALSE(window.empty()) << "no window titled \"" << box.caption() << "\"";
  EXPECT_NE(property(window, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  EXPECT_NE(property(window, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos);

  // Timed from the close itself, not from when the box opened, so the 500 ms limit measures only
  // how fast a close ends askApproval.
  auto closing = Clock::now();
  platform::dialogs().closeApproval(box.caption());
  ASSERT_TRUE(box.answered(1s)) << "closeApproval did not end askApproval";
  EXPECT_LT(Clock::now() - closing, 500ms);
  // A box closed from outside answers false, the same as Cancel.
  EXPECT_FALSE(box.answer());
  // windowsTitled counts only visible windows, so this passes once the box is unmapped or
  // destroyed.
  EXPECT_TRUE(windowsTitled(box.caption()).empty()) << "the window outlived its box";
}

TEST_F(DialogsOnDesktop, TimeOutAnswersCancelAndTakesTheBoxAway) {
  AskedBox box(uniqueCaption("timeout"), 600ms);
  ASSERT_FALSE(box.window().empty()) << "the box never appeared";
  ASSERT_TRUE(box.answered(2s)) << "askApproval outlived its time-out";
  // started() was taken when askApproval was launched. The wait must therefore reach the 600 ms
  // time-out and still stay under 1500 ms, including the box's own start-up.
  auto waited = Clock::now() - box.started();
  EXPECT_FALSE(box.answer());
  EXPECT_GE(waited, 600ms);
  EXPECT_LT(waited, 1500ms);
  EXPECT_TRUE(windowsTitled(box.caption()).empty()) << "the window outlived its box";
}

TEST_F(DialogsOnDesktop, RaiseFindsTheOpenBoxAndFlagsIt) {
  AskedBox box(uniqueCaption("raise"), 10s);
  std::string window = box.window();
  ASSERT_FALSE(window.empty());
  const std::string urgent = "urgency hint bit is set";
  // xprop prints this phrase in WM_HINTS only when the urgency bit is set. The box must start
  // without it, so the later check shows that raiseApproval set it.
  ASSERT_EQ(property(window, "WM_HINTS").find(urgent), std::string::npos) << "urgent before any raise";

  auto raising = Clock::now();
  platform::dialogs().raiseApproval(box.caption());
  EXPECT_LT(Clock::now() - raising, 1s) << "raise kept looking for a box that was open";
  EXPECT_NE(property(window, "WM_HINTS").find(urgent), std::string::npos);
  // Raising must not open a second window: the same single id is still the only one with the
  // caption.
  EXPECT_EQ(windowsTitled(box.caption()), std::vector<std::string>{window});
  EXPECT_FALSE(box.answered(0ms)) << "raising answered the box";
}

TEST_F(DialogsOnDesktop, TwoBoxesAtOnceAreShownAndClosedIndependently) {
  AskedBox first(uniqueCaption("first"), 10s), second(uniqueCaption("second"), 10s);
  ASSERT_FALSE(first.window().empty());
  ASSERT_FALSE(second.window().empty());

  platform::dialogs().closeApproval(first.caption());
  ASSERT_TRUE(first.answered(1s));
  EXPECT_FALSE(first.answer());
  // 0 ms checks without waiting: the second box must still be unanswered right after the first was
  // closed.
  EXPECT_FALSE(second.answered(0ms)) << "closing one box closed the other";
  EXPECT_EQ(windowsTitled(second.caption()).size(), 1u);

  platform::dialogs().closeApproval(second.caption());
  ASSERT_TRUE(second.answered(1s));
  EXPECT_FALSE(second.answer());
}

TEST_F(DialogsOnDesktop, KeyboardAnswersWithCancelAsTheDefault) {
  struct Case {
    const char* keys;
    bool ok;
  };
  const Case cases[] = {
      {"Return", false},     // the default button
      {"Tab Return", true},  // Tab moves from Cancel to OK
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    AskedBox box(uniqueCaption("keys"), 10s);
    std::string window = box.window();
    ASSERT_FALSE(window.empty());
    // --sync waits until the window holds the focus before the keys go, so they cannot reach
    // whatever window had the focus before.
    commandOutput(fmt::format("xdotool windowfocus --sync {} key {} 2>/dev/null", window, c.keys));
    ASSERT_TRUE(box.answered(1s)) << "the keys did not answer the box";
    EXPECT_EQ(box.answer(), c.ok);
    EXPECT_TRUE(windowsTitled(box.caption()).empty()) << "the window outlived its box";
  }
}

TEST_F(DialogsOnDesktop, YesNoBoxAnswersYesOnlyForYes) {
  struct Case {
    const char* keys;
    bool yes;
  };
  // Only alt+y may give true; alt+n and Escape must both answer no and take the box away.
  const Case cases[] = {{"alt+y", true}, {"alt+n", false}, {"Escape", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const std::string caption = uniqueCaption("yes no");
    // askYesNo has no time-out, so only the keys end this call. caption is captured by reference,
    // which holds because answer is declared after it: answer is destroyed first and waits for the
    // worker before caption goes.
    auto answer = std::async(std::launch::async, [&] { return platform::dialogs().askYesNo("A versão 9.9 está disponível.", caption); });
    std::vector<std::string> ids;
    // ids keeps the last search, so when the wait succeeds ids[0] is the one window found.
    ASSERT_TRUE(eventually([&] { return (ids = windowsTitled(caption)).size() == 1; }, 10s)) << "no box";
    commandOutput(fmt::format("xdotool windowfocus --sync {} key {} 2>/dev/null", ids[0], c.keys));
    ASSERT_EQ(answer.wait_for(2s), std::future_status::ready) << "the keys did not answer the box";
    EXPECT_EQ(answer.get(), c.yes);
    EXPECT_TRUE(windowsTitled(caption).empty()) << "the window outlived its box";
  }
}

// Without a desktop the backend is chosen once per process, so each case runs in a child that
// starts with no backend yet and exits 0 when all went as it should.
struct NoDesktop {
  const char* name;
  const char* display;  // null: unset
};
// Two ways to have no desktop: no DISPLAY at all, and a DISPLAY that, per its name, has no X
// server behind it.
constexpr NoDesktop noDesktops[] = {
    {"DISPLAY unset", nullptr},
    {"no X server at DISPLAY", ":64999"},
};

// The child reports through its exit code alone, with any failure text on stderr. _Exit runs no
// destructors, exit handlers or stream flushing, so stderr is flushed by hand first.
[[noreturn]] void exitChild(const char* failure) {
  if (failure) std::fprintf(stderr, "%s\n", failure);
  std::fflush(stderr);
  std::_Exit(failure ? 1 : 0);
}

// The last setenv argument, 1, replaces any DISPLAY inherited from the parent; a null display
// removes it instead.
void useDisplay(const char* display) {
  if (display) ::setenv("DISPLAY", display, 1);
  else ::unsetenv("DISPLAY");
}

// Must answer false no sooner than the 300 ms time-out and no later than 1500 ms. Any other
// outcome exits 1 with the reason.
[[noreturn]] void unansweredUntilTimeOut(const char* display) {
  useDisplay(display);
  auto start = Clock::now();
  bool ok = platform::dialogs().askApproval(question, uniqueCaption("headless"), 300ms);
  auto waited = Clock::now() - start;
  if (ok) exitChild("answered OK");
  if (waited < 300ms) exitChild("returned before the time-out");
  exitChild(waited > 1500ms ? "returned long after the time-out" : nullptr);
}

[[noreturn]] void closedEarly(const char* display) {
  useDisplay(display);
  std::string caption = uniqueCaption("headless close");
  auto start = Clock::now();
  // 10 s is far past the 2 s the loop below allows, so only a close can end this wait in time.
  auto answer = std::async(std::launch::async, [&] { return platform::dialogs().askApproval(question, caption, 10s); });
  // A close only ends a request already waiting, and nothing shows when it starts to: close
  // until it has ended.
  while (answer.wait_for(10ms) != std::future_status::ready && Clock::now() - start < 2s)
    platform::dialogs().closeApproval(caption);
  // Still waiting after 2 s of repeated closes means no close reached the request.
  if (answer.wait_for(0ms) != std::future_status::ready) exitChild("closeApproval did not end the wait");
  exitChild(answer.get() ? "answered OK" : nullptr);
}

[[noreturn]] void yesNoDeclined(const char* display) {
  useDisplay(display);
  // With no desktop, a yes/no question must come back false by itself, with no close or time-out
  // to end it.
  exitChild(platform::dialogs().askYesNo("A versão 9.9 está disponível.", uniqueCaption("headless yes no")) ? "answered Yes"
                                                                                                              : nullptr);
}

TEST(DialogsWithoutDesktop, AYesNoQuestionIsDeclinedAtOnce) {
  // The threadsafe style runs the test binary afresh for each child instead of forking the current
  // process, whose other threads would not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const NoDesktop& d : noDesktops) {
    SCOPED_TRACE(d.name);
    // Exit code 0 is the child's whole verdict; the empty pattern accepts any stderr.
    EXPECT_EXIT(yesNoDeclined(d.display), testing::ExitedWithCode(0), "");
  }
}

TEST(DialogsWithoutDesktop, RequestIsLoggedAndWaitsUnansweredUntilTheTimeOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const NoDesktop& d : noDesktops) {
    SCOPED_TRACE(d.name);
    // The child's stderr must also contain this text: the line the backend logs while it waits
    // with no box to show.
    EXPECT_EXIT(unansweredUntilTimeOut(d.display), testing::ExitedWithCode(0), "responda pelo painel");
  }
}

TEST(DialogsWithoutDesktop, CloseEndsTheWaitEarly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const NoDesktop& d : noDesktops) {
    SCOPED_TRACE(d.name);
    EXPECT_EXIT(closedEarly(d.display), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
