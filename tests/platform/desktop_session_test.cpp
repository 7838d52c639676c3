// A viewer session on the real X server: the viewer sees this screen, moves its pointer and
// shares the clipboard with the programs on it.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <future>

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

#include "support/x_other_client.h"  // last: Xlib's macros clash with names above

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

TEST(DesktopSession, ViewerSeesTheScreenAndMovesThePointer) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  Window root = DefaultRootWindow(x);
  XSetWindowBackground(x, root, 0x2060C0);  // the whole screen one known colour
  XClearWindow(x, root);
  XSync(x, False);

  testing_support::RelayProcess relay(R"({"listen":"127.0.0.1:0","accessKeys":["k1"]})");
  platform::FakeDialogs dialogs;
  dialogs.answerWith(true);
  platform::FakeSystemInfo sys;
  brevanta::Monitors monitors(platform::screen(), util::realClock());
  brevanta::Capturer capturer(monitors, platform::screen());
  brevanta::InputInjector injector(monitors, platform::input());
  const brevanta::Identity id{"123456789012", "24681357", "0123456789abcdef0123456789abcdef", false};
  brevanta::Agent a(id, false, "csrf", brevanta::AgentSettings{"0.8.10", "", ""}, util::realClock(), dialogs, sys);
  a.setDesktop(brevanta::Desktop{&capturer, &injector, nullptr});

  ASSERT_FALSE(a.start(relay.url(), "k1"));
  ASSERT_TRUE(eventually([&] { return a.stateWord() == brevanta::stateReady; }));
  auto v = viewer::TestViewer::join(relay.url(), id.id);
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_FALSE((*v)->authenticate(id.password));

  auto screen = (*v)->readSealed();
  ASSERT_TRUE(screen && screen->kind == secure::KindJSON);
  auto announced = wire::Unmarshal(std::string(screen->payload.begin(), screen->payload.end()));
  ASSERT_TRUE(announced);
  int w = DisplayWidth(x, DefaultScreen(x)), h = DisplayHeight(x, DefaultScreen(x));
  EXPECT_EQ(announced->Width, w);
  EXPECT_EQ(announced->Height, h);

  auto frame = (*v)->readSealed();
  ASSERT_TRUE(frame && frame->kind == secure::KindFrame);
  tjhandle d = tjInitDecompress();
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w * h * 3));
  ASSERT_EQ(tjDecompress2(d, frame->payload.data(), frame->payload.size(), rgb.data(), w, 0, h, TJPF_RGB, 0), 0);
  tjDestroy(d);
  std::size_t centre = static_cast<std::size_t>((h / 2 * w + w / 2) * 3);
  EXPECT_NEAR(rgb[centre], 0x20, 6);
  EXPECT_NEAR(rgb[centre + 1], 0x60, 6);
  EXPECT_NEAR(rgb[centre + 2], 0xC0, 6);

  wire::Message move;
  move.Type = "input";
  move.Action = "move";
  move.X = w / 4;
  move.Y = h / 3;
  ASSERT_FALSE((*v)->sendJSON(move));
  EXPECT_TRUE(eventually([&] {
    Window r, c;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(x, root, &r, &c, &rx, &ry, &wx, &wy, &mask);
    return rx == w / 4 && ry == h / 3;
  }));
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
  a.setDesktop(brevanta::Desktop{nullptr, nullptr, &platform::clipboard()});
  ASSERT_FALSE(a.start(relay.url(), "k1"));
  ASSERT_TRUE(eventually([&] { return a.stateWord() == brevanta::stateReady; }));
  auto v = viewer::TestViewer::join(relay.url(), id.id);
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_FALSE((*v)->authenticate(id.password));
  ASSERT_TRUE(eventually([&] { return a.viewerAdmitted(); }));

  testing_support::OtherClient editor;
  wire::Message fromViewer;
  fromViewer.Type = "clipboard";
  fromViewer.Text = "copiado no técnico ✓";
  ASSERT_FALSE((*v)->sendJSON(fromViewer));
  EXPECT_TRUE(eventually([&] { return editor.paste(200ms) == fromViewer.Text; }, 3s));

  // The editor copies; the viewer gets the text while the editor answers the agent's request.
  auto received = std::async(std::launch::async, [&] { return (*v)->readSealed(3s); });
  editor.copy("copiado no editor");
  editor.serveWhile([&] { return received.wait_for(0s) == std::future_status::ready; });
  auto got = received.get();
  ASSERT_TRUE(got) << got.error().text();
  auto m = wire::Unmarshal(std::string(got->payload.begin(), got->payload.end()));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Type, "clipboard");
  EXPECT_EQ(m->Text, "copiado no editor") << "the viewer's own text is never sent back first";
  a.stop();
}

}  // namespace
