// A viewer session on the real X server: the viewer sees this screen, moves its pointer and
// shares the clipboard with the programs on it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/agent.h"
#include "agent/capture.h"
#include "agent/input.h"
#include "agent/monitors.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_system_info.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "platform/screen.h"
#include "support/eventually.h"
#include "support/relay_process.h"
#include "util/bytes.h"
#include "viewer/test_viewer.h"

#include "support/desktop_checks.h"  // last: Xlib's macros clash with names above

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

// Opens its own X connection to paint the desktop with something to see. It then starts an agent
// whose desktop has capture and input but no clipboard. The viewer joins through a relay started
// for this test.
TEST(DesktopSession, ViewerSeesTheScreenAndMovesThePointer) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  testing_support::paintDesktop(x);

  // Port 0 in the listen address leaves the choice of port to the relay. relay.url() is how both
  // the agent and the viewer reach it, and k1 is the one access key both sides use.
  testing_support::RelayProcess relay(R"({"listen":"127.0.0.1:0","accessKeys":["k1"]})");
  platform::FakeDialogs dialogs;
  // The fake dialogs answer yes, so any approval the agent asks for is given without a box on
  // screen.
  dialogs.answerWith(true);
  platform::FakeSystemInfo sys;
  brevanta::Monitors monitors(platform::screen(), util::realClock());
  brevanta::Capturer capturer(monitors, platform::screen());
  brevanta::InputInjector injector(monitors, platform::input());
  const brevanta::Identity id{"123456789012", "24681357", "0123456789abcdef0123456789abcdef", false};
  brevanta::Agent a(id, false, "csrf", brevanta::AgentSettings{"0.8.10", "", ""}, util::realClock(), dialogs, sys);
  // Capture and input go through the real screen and input backends. The clipboard slot is null,
  // so only the picture and the pointer are in play.
  a.setDesktop(brevanta::Desktop{&capturer, &injector, nullptr});

  ASSERT_FALSE(a.start(relay.url(), "k1"));
  // A start with no error only means the agent has begun. It is ready once stateWord reports
  // stateReady, which eventually polls for.
  ASSERT_TRUE(eventually([&] { return a.stateWord() == brevanta::stateReady; }));
  auto v = viewer::TestViewer::join(relay.url(), id.id);
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_FALSE((*v)->authenticate(id.password));

  // The same connection that painted the desktop is handed over, with five seconds for the whole
  // check.
  testing_support::expectDesktopSeenAndPointerMoved(**v, x, 5s);
  a.stop();
  XCloseDisplay(x);
}

TEST(DesktopSession, ClipboardTextCrossesBothWaysWithAnotherProgram) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
  testing_support::RelayProcess relay(R"({"listen":"127.0.0.1:0","accessKeys":["k1"]})");
  platform::FakeDialogs dialogs;
  dialogs.answerWith(true);
  platform::FakeSystemInfo sys;
  const brevanta::Identity id{"123456789012", "24681357", "0123456789abcdef0123456789abcdef", false};
  brevanta::Agent a(id, false, "csrf", brevanta::AgentSettings{"0.8.10", "", ""}, util::realClock(), dialogs, sys);
  // Here the desktop has only the real X11 clipboard, with no capture or input.
  a.setDesktop(brevanta::Desktop{nullptr, nullptr, &platform::clipboard()});
  ASSERT_FALSE(a.start(relay.url(), "k1"));
  ASSERT_TRUE(eventually([&] { return a.stateWord() == brevanta::stateReady; }));
  auto v = viewer::TestViewer::join(relay.url(), id.id);
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_FALSE((*v)->authenticate(id.password));
  // Authentication returning no error is not enough here. The test waits for the agent to report
  // the viewer admitted, so the clipboard exchange does not start against a session still being
  // set up.
  ASSERT_TRUE(eventually([&] { return a.viewerAdmitted(); }));

  // A second X client that stands in for another program on the screen: it can copy text and paste
  // what the viewer sent.
  testing_support::OtherClient editor;
  testing_support::expectClipboardBothWays(**v, editor, 10s);
  a.stop();
}

}  // namespace
