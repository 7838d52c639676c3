// The X11 screen against a real X server (the test run provides Xvfb). Pictures are drawn on
// the root window by a second connection, standing for any other program on the desktop.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would rewrite its identifiers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/screen.h"

namespace {

using platform::Rect;

// 0xRRGGBB of pixel (i, j) of picture `seed`: every pixel differs from its neighbours in each channel.
std::uint32_t colourAt(int i, int j, std::uint32_t seed) {
  auto v = static_cast<std::uint32_t>(i) * 0x010307u + static_cast<std::uint32_t>(j) * 0x070501u + seed * 0x1f2f3fu;
  return v & 0xffffffu;
}

class Painter {
 public:
  Painter() : d_(XOpenDisplay(nullptr)) {}
  ~Painter() {
    if (d_) XCloseDisplay(d_);
  }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // Draws a w × h picture at (x, y) of the root window; returns once the server has drawn it.
  void draw(int x, int y, int w, int h, std::uint32_t seed) {
    ASSERT_NE(d_, nullptr);
    const int screen = DefaultScreen(d_);
    XImage* img = XCreateImage(d_, DefaultVisual(d_, screen), static_cast<unsigned>(DefaultDepth(d_, screen)), ZPixmap,
                               0, nullptr, static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    ASSERT_NE(img, nullptr);
    img->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(img->bytes_per_line) * static_cast<std::size_t>(h)));
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) XPutPixel(img, i, j, colourAt(i, j, seed));
    XPutImage(d_, RootWindow(d_, screen), DefaultGC(d_, screen), img, 0, 0, x, y, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
    XSync(d_, False);
    XDestroyImage(img);  // frees the pixels too
  }

 private:
  Display* d_;
};

// Checks that the captured pixels of r hold, from the capture's top-left corner on, the w × h
// picture `seed` (whose own origin is pixel (ox, oy) of the picture drawn).
void expectPixels(std::span<const std::uint8_t> bgra, const Rect& r, int w, int h, int ox, int oy, std::uint32_t seed) {
  ASSERT_EQ(bgra.size(), static_cast<std::size_t>(r.width()) * static_cast<std::size_t>(r.height()) * 4);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const std::uint8_t* p = &bgra[(static_cast<std::size_t>(j) * static_cast<std::size_t>(r.width()) + static_cast<std::size_t>(i)) * 4];
      std::uint32_t got = std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
      ASSERT_EQ(got, colourAt(ox + i, oy + j, seed)) << "pixel " << i << "," << j << " of " << r.width() << "x" << r.height();
    }
}

// Captures r and checks its pixels as expectPixels does.
void expectPicture(const Rect& r, int w, int h, int ox, int oy, std::uint32_t seed) {
  auto bgra = platform::screen().capture(r);
  ASSERT_TRUE(bgra) << bgra.error().text();
  expectPixels(*bgra, r, w, h, ox, oy, seed);
}

class ScreenX11 : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY unset)";
    std::tie(rootW, rootH) = platform::screen().screenDimensions();
    ASSERT_GE(rootW, 400);
    ASSERT_GE(rootH, 300);
  }
  int rootW = 0, rootH = 0;
};

TEST_F(ScreenX11, CapturesExactlyWhatIsOnTheScreen) {
  // Near the bottom-right corner, away from the dialogs other tests centre on the same server.
  const int x = rootW - 180, y = rootH - 100, w = 64, h = 48;
  Painter painter;
  painter.draw(x, y, w, h, 1);
  struct Case {
    Rect r;
    int ox, oy;  // the capture's origin within the picture
  };
  // Each size change lays a new image over the shared segment, the smaller ones over the larger
  // one's pixels; the last case comes back to the first size.
  const Case cases[] = {
      {{x, y, x + w, y + h}, 0, 0},
      {{x + 5, y + 7, x + 6, y + 8}, 5, 7},
      {{x + 10, y, x + 11, y + h}, 10, 0},
      {{x + 1, y + 3, x + w, y + h}, 1, 3},
  };
  for (const Case& c : cases) expectPicture(c.r, c.r.width(), c.r.height(), c.ox, c.oy, 1);
  painter.draw(x, y, w, h, 2);
  expectPicture(cases[0].r, w, h, 0, 0, 2);
}

TEST_F(ScreenX11, ACaptureKeepsItsPixelsWhileTheScreenChangesUntilTheNextCapture) {
  const int x = rootW - 180, y = rootH - 100, w = 64, h = 48;
  const Rect r{x, y, x + w, y + h};
  Painter painter;
  painter.draw(x, y, w, h, 5);
  auto first = platform::screen().capture(r);
  ASSERT_TRUE(first) << first.error().text();
  painter.draw(x, y, w, h, 6);
  expectPixels(*first, r, w, h, 0, 0, 5);
  expectPicture(r, w, h, 0, 0, 6);
}

TEST_F(ScreenX11, AnAreaBeyondTheScreenFails) {
  for (Rect r : {Rect{rootW - 10, 0, rootW + 10, 10}, Rect{-1, 0, 10, 10}}) {
    auto got = platform::screen().capture(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text().rfind("captura X11: ", 0), 0u) << got.error().text();
  }
}

bool listed(const platform::MonitorItem& want) {
  auto list = platform::screen().enumerate();
  return std::find_if(list.begin(), list.end(), [&](const platform::MonitorItem& m) {
           return m.r == want.r && m.primary == want.primary;
         }) != list.end();
}

// A user-defined RandR monitor over part of the screen, removed again at the end of the test.
class ExtraMonitor {
 public:
  ExtraMonitor(const Rect& r, bool primary) : name_("brevanta-test-" + std::to_string(::getpid())) {
    const std::string geometry = std::to_string(r.width()) + "/50x" + std::to_string(r.height()) + "/40+" +
                                 std::to_string(r.L) + "+" + std::to_string(r.T);
    // A leading '*' makes the new monitor the primary one.
    added_ = std::system(("xrandr --setmonitor '" + std::string(primary ? "*" : "") + name_ + "' " + geometry + " none").c_str()) == 0;
  }
  ~ExtraMonitor() { remove(); }
  ExtraMonitor(const ExtraMonitor&) = delete;
  ExtraMonitor& operator=(const ExtraMonitor&) = delete;

  bool added() const { return added_; }
  bool remove() {
    if (!added_) return false;
    added_ = false;
    return std::system(("xrandr --delmonitor " + name_).c_str()) == 0;
  }

 private:
  std::string name_;
  bool added_ = false;
};

TEST_F(ScreenX11, MonitorsComeFromRandRAndCaptureFromTheirOwnOrigin) {
  const Rect whole{0, 0, rootW, rootH};
  EXPECT_TRUE(listed({whole, true})) << "with no primary output set, the monitor at the corner is the primary";

  const Rect part{rootW - 280, rootH - 200, rootW - 80, rootH - 50};
  for (bool primary : {false, true}) {
    SCOPED_TRACE(primary ? "the new monitor made primary" : "the new monitor not primary");
    ExtraMonitor extra(part, primary);
    ASSERT_TRUE(extra.added());
    EXPECT_TRUE(listed({part, primary}));
    EXPECT_TRUE(listed({whole, !primary})) << "one primary at a time, the server's choice first";

    Painter painter;
    painter.draw(part.L, part.T, 32, 16, primary ? 4 : 3);
    expectPicture(part, 32, 16, 0, 0, primary ? 4 : 3);

    ASSERT_TRUE(extra.remove());
    EXPECT_FALSE(listed({part, primary}));
  }
}

TEST(ScreenX11NoDisplay, NothingIsListedAndCaptureFails) {
  // A fresh process: the backend of this one may hold a connection already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        auto& s = platform::screen();
        auto got = s.capture({0, 0, 10, 10});
        bool ok = s.enumerate().empty() && !got && got.error().text().find("DISPLAY") != std::string::npos;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
