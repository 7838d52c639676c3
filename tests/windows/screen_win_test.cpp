// The monitors and the GDI capture, seen by the Windows backend on the desktop it runs on.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

#include "agent/monitors.h"
#include "platform/screen.h"
#include "support/fake_clock.h"
#include "windows/test_window.h"

namespace {

using Pixel = std::array<std::uint8_t, 3>;  // blue, green, red

TEST(WinScreen, MonitorsAfterTheDPISetup) {
  platform::Screen& screen = platform::screen();
  screen.setupDPI();
  EXPECT_TRUE(IsProcessDPIAware()) << "the process must see physical pixels";

  std::vector<platform::MonitorItem> list = screen.enumerate();
  ASSERT_FALSE(list.empty());
  int primaries = 0;
  for (const platform::MonitorItem& m : list) {
    EXPECT_GT(m.r.width(), 0);
    EXPECT_GT(m.r.height(), 0);
    if (!m.primary) continue;
    ++primaries;
    EXPECT_EQ(m.r.L, 0);
    EXPECT_EQ(m.r.T, 0);
    EXPECT_EQ(std::pair(m.r.width(), m.r.height()), screen.screenDimensions());
  }
  EXPECT_EQ(primaries, 1);

  testing_support::FakeClock clock;
  brevanta::Monitors monitors(screen, clock);
  auto [w, h] = screen.screenDimensions();
  EXPECT_EQ(monitors.activeMonitor(), (platform::Rect{0, 0, w, h}));
}

// The pixel at (x, y) of a capture of `r`; nothing when the capture failed (reported).
std::optional<Pixel> pixelOf(const platform::Rect& r, int x, int y) {
  auto shot = platform::screen().capture(r);
  EXPECT_TRUE(shot) << (shot ? "" : shot.error().text());
  if (!shot) return std::nullopt;
  EXPECT_EQ(shot->size(), static_cast<std::size_t>(r.width() * r.height() * 4));
  const std::uint8_t* p = shot->data() + (static_cast<std::size_t>(y) * r.width() + x) * 4;
  return Pixel{p[0], p[1], p[2]};
}

TEST(WinScreen, CapturesTheColoursOfAWindow) {
  testing_support::TestWindow window({100, 80, 300, 200}, RGB(220, 30, 40), RGB(20, 60, 200));
  ASSERT_NE(window.handle(), nullptr);
  const Pixel red{40, 30, 220}, blue{200, 60, 20};
  // The window reaches the screen a little after its first paint.
  std::optional<Pixel> left, right;
  bool seen = window.pumpUntil([&] {
    if (!window.painted) return false;
    left = pixelOf({100, 80, 300, 200}, 20, 30);
    right = pixelOf({100, 80, 300, 200}, 180, 100);
    return left == red && right == blue;
  });
  EXPECT_TRUE(seen) << "left " << (left ? testing::PrintToString(*left) : "none") << ", right "
                    << (right ? testing::PrintToString(*right) : "none");

  // Another size, and a region that starts inside the window and ends outside it.
  EXPECT_EQ(pixelOf({250, 150, 450, 350}, 10, 10), blue);
  EXPECT_EQ(pixelOf({110, 90, 130, 100}, 0, 0), red);
}

TEST(WinScreen, AnEmptyRegionIsRefused) {
  for (platform::Rect r : {platform::Rect{0, 0, 0, 0}, platform::Rect{10, 10, 10, 50}, platform::Rect{10, 10, 5, 20}}) {
    auto shot = platform::screen().capture(r);
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error().text(), "região vazia");
  }
}

}  // namespace
