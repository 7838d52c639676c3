#pragma once
// What an admitted viewer checks of a real X desktop: the colour of the screen it was sent, the
// pointer it moved, and the clipboard it shares with another program there. Include it last:
// it brings Xlib (support/x_other_client.h).
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "viewer/test_viewer.h"
#include "support/x_other_client.h"

namespace testing_support {

// The whole desktop painted in one colour, which the viewer's frames must show.
inline constexpr unsigned long desktopColour = 0x2060C0;
inline void paintDesktop(Display* x) {
  XSetWindowBackground(x, DefaultRootWindow(x), desktopColour);
  XClearWindow(x, DefaultRootWindow(x));
  XSync(x, False);
}

// The colour in the middle of a JPEG frame of w × h, as red, green and blue; zeros when it cannot
// be decoded (reported).
inline std::array<int, 3> centreColour(const secure::Opened& frame, int w, int h) {
  tjhandle d = tjInitDecompress();
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w * h * 3));
  int rc = tjDecompress2(d, frame.payload.data(), frame.payload.size(), rgb.data(), w, 0, h, TJPF_RGB, 0);
  tjDestroy(d);
  EXPECT_EQ(rc, 0) << "the frame is not a JPEG of " << w << "x" << h;
  if (rc != 0) return {0, 0, 0};
  std::size_t centre = static_cast<std::size_t>((h / 2 * w + w / 2) * 3);
  return {rgb[centre], rgb[centre + 1], rgb[centre + 2]};
}

// Whether X's pointer reaches (x, y) within `limit`.
inline bool pointerReaches(Display* x, int wantX, int wantY, std::chrono::milliseconds limit) {
  return eventually([&] {
    Window r, c;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(x, DefaultRootWindow(x), &r, &c, &rx, &ry, &wx, &wy, &mask);
    return rx == wantX && ry == wantY;
  }, limit);
}

// The viewer, just admitted, is told the desktop's size and sees it in the painted colour; the
// pointer it moves lands on the matching pixel.
inline void expectDesktopSeenAndPointerMoved(viewer::TestViewer& v, Display* x, std::chrono::milliseconds limit) {
  auto screen = v.readSealed(limit);
  ASSERT_TRUE(screen && screen->kind == secure::KindJSON);
  auto announced = wire::Unmarshal(std::string(screen->payload.begin(), screen->payload.end()));
  ASSERT_TRUE(announced);
  const int w = DisplayWidth(x, DefaultScreen(x)), h = DisplayHeight(x, DefaultScreen(x));
  EXPECT_EQ(announced->Width, w);
  EXPECT_EQ(announced->Height, h);

  auto frame = v.readSealed(limit);
  ASSERT_TRUE(frame && frame->kind == secure::KindFrame);
  std::array<int, 3> centre = centreColour(*frame, w, h);
  EXPECT_NEAR(centre[0], (desktopColour >> 16) & 0xFF, 6);
  EXPECT_NEAR(centre[1], (desktopColour >> 8) & 0xFF, 6);
  EXPECT_NEAR(centre[2], desktopColour & 0xFF, 6);

  wire::Message move;
  move.Type = "input";
  move.Action = "move";
  move.X = w / 4;
  move.Y = h / 3;
  ASSERT_FALSE(v.sendJSON(move));
  EXPECT_TRUE(pointerReaches(x, w / 4, h / 3, limit));
}

// The viewer's text reaches `editor`'s paste; the editor's copy reaches the viewer, and the
// viewer's own text is never sent back first.
inline void expectClipboardBothWays(viewer::TestViewer& v, OtherClient& editor, std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  wire::Message fromViewer;
  fromViewer.Type = "clipboard";
  fromViewer.Text = "copiado no técnico ✓";
  ASSERT_FALSE(v.sendJSON(fromViewer));
  EXPECT_TRUE(eventually([&] { return editor.paste(200ms) == fromViewer.Text; }, limit));

  // The editor copies; the viewer gets the text while the editor answers the agent's request.
  auto received = std::async(std::launch::async, [&] { return v.readSealed(limit); });
  editor.copy("copiado no editor");
  editor.serveWhile([&] { return received.wait_for(0s) == std::future_status::ready; }, limit);
  auto got = received.get();
  ASSERT_TRUE(got) << got.error().text();
  auto m = wire::Unmarshal(std::string(got->payload.begin(), got->payload.end()));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Type, "clipboard");
  EXPECT_EQ(m->Text, "copiado no editor");
}

}  // namespace testing_support
