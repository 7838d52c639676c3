#include "agent/capture.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>
#include <cstdlib>

#include "platform/fake/fake_screen.h"
#include "support/fake_clock.h"

namespace {

using platform::Rect;

struct Rig {
  platform::FakeScreen screen;
  testing_support::FakeClock clock;
  brevanta::Monitors mons{screen, clock};
  brevanta::Capturer capturer{mons, screen};
};

struct Decoded {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3];
    return {p[0], p[1], p[2]};
  }
};

Decoded decode(std::span<const std::uint8_t> jpeg) {
  Decoded d;
  tjhandle t = tjInitDecompress();
  int sub = 0, cs = 0;
  if (tjDecompressHeader3(t, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &d.w, &d.h, &sub, &cs) == 0) {
    d.rgb.resize(static_cast<std::size_t>(d.w) * static_cast<std::size_t>(d.h) * 3);
    tjDecompress2(t, jpeg.data(), static_cast<unsigned long>(jpeg.size()), d.rgb.data(), d.w, 0, d.h, TJPF_RGB, 0);
  }
  tjDestroy(t);
  return d;
}

// JPEG keeps flat colours within a few levels.
void expectNear(std::array<int, 3> got, std::array<int, 3> want, const char* where) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)], 3) << where;
}

TEST(Capture, SamePixelsGiveTheUnchangedResultUntilTheyChangeOrZeroIsPassed) {
  Rig r;
  r.screen.setMonitors({{{0, 0, 64, 48}, true}});
  const auto profile = brevanta::frameProfiles[0];

  auto first = r.capturer.captureScreen(0, profile);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_FALSE(first->frame.empty());
  EXPECT_EQ(std::make_pair(first->width, first->height), std::make_pair(64, 48));
  EXPECT_EQ(first->sum, brevanta::frameHash(std::vector<std::uint8_t>(64 * 48 * 4, 0x80)))
      << "the hash covers the raw captured pixels";

  auto again = r.capturer.captureScreen(first->sum, profile);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->frame.empty());
  EXPECT_EQ(std::make_pair(again->width, again->height), std::make_pair(0, 0));
  EXPECT_EQ(again->sum, first->sum);

  auto forced = r.capturer.captureScreen(0, profile);
  ASSERT_TRUE(forced);
  EXPECT_FALSE(forced->frame.empty()) << "prev 0 forces a frame";

  r.screen.paint = [](const Rect&, std::span<std::uint8_t> px) {
    std::fill(px.begin(), px.end(), std::uint8_t{0x80});
    px[0] = 0x81;
  };
  auto changed = r.capturer.captureScreen(first->sum, profile);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->frame.empty());
  EXPECT_NE(changed->sum, first->sum);
  EXPECT_EQ(r.screen.captures(), 4);
}

TEST(Capture, DownscaledFramesHashTheRawPixelsAndMatchWhicheverWayTheHashRan) {
  // A monitor wider than the profile: the hash runs alone after a still frame, and along the
  // downscale after a changed or forced one. Both ways must give the sum of the raw pixels and
  // the same JPEG for the same picture.
  const Rect monitor{0, 0, 1000, 20};
  const auto profile = brevanta::frameProfiles[3];
  std::array<std::vector<std::uint8_t>, 2> pictures;
  std::srand(11);
  for (auto& p : pictures) {
    p.resize(static_cast<std::size_t>(monitor.width() * monitor.height() * 4));
    for (auto& b : p) b = static_cast<std::uint8_t>(std::rand());
  }
  struct Step {
    std::size_t picture;
    bool frame;  // a frame is expected, not the unchanged result
  };
  const Step steps[] = {
      {0, true},   // forced (prev 0): hashed while scaling
      {0, false},  // after a frame: hashed while scaling, the downscale wasted
      {0, false},  // after a still frame: hashed alone
      {1, true},   // after a still frame: hashed alone, then scaled
      {0, true},   // after a frame: hashed while scaling
      {1, true},
  };
  Rig r;
  r.screen.setMonitors({{monitor, true}});
  std::size_t shown = 0;
  r.screen.paint = [&](const Rect&, std::span<std::uint8_t> px) {
    std::copy(pictures[shown].begin(), pictures[shown].end(), px.begin());
  };
  std::array<std::vector<std::uint8_t>, 2> jpegOf;
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    shown = steps[i].picture;
    auto got = r.capturer.captureScreen(last, profile);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->sum, brevanta::frameHash(pictures[shown]));
    ASSERT_EQ(!got->frame.empty(), steps[i].frame);
    last = got->sum;
    if (got->frame.empty()) continue;
    EXPECT_EQ(std::make_pair(got->width, got->height), std::make_pair(960, 19));
    std::vector<std::uint8_t> jpeg(got->frame.begin(), got->frame.end());
    if (jpegOf[shown].empty()) jpegOf[shown] = jpeg;
    else EXPECT_EQ(jpeg, jpegOf[shown]) << "the same picture gives the same frame";
  }
}

TEST(Capture, InvalidMonitorSizesFailBeforeAnyCapture) {
  // With no monitor listed, the primary screen's metrics are the monitor.
  const std::pair<int, int> sizes[] = {{0, 768}, {1024, 0}, {-5, 10}, {16385, 10}, {10, 16385}};
  for (auto [w, h] : sizes) {
    Rig r;
    r.screen.primarySize = {w, h};
    auto got = r.capturer.captureScreen(0, brevanta::frameProfiles[0]);
    ASSERT_FALSE(got) << w << "x" << h;
    EXPECT_EQ(got.error().text(), "tela inválida: " + std::to_string(w) + "x" + std::to_string(h));
    EXPECT_EQ(r.screen.captures(), 0);
  }
}

TEST(Capture, FramesOfTheSelectedMonitorKeepTheirColoursAtTheProfileSize) {
  struct Case {
    Rect monitor;
    int level;
    int outW, outH;
  };
  const Case cases[] = {
      {{640, 0, 640 + 3840, 2160}, 0, 1920, 1080},  // scaled down
      {{640, 0, 640 + 1366, 768}, 1, 1366, 768},    // narrower than the profile: sent as captured
      {{640, 0, 640 + 16384, 1}, 0, 1920, 1},        // the widest monitor accepted
  };
  const std::array<int, 3> leftRGB{30, 100, 200}, rightRGB{220, 180, 10};
  for (const Case& c : cases) {
    Rig r;
    r.screen.setMonitors({{{0, 0, 640, 480}, true}, {c.monitor, false}});
    r.mons.selectMonitor(1);
    // Left half one colour, right half another, as blue, green, red and a junk byte.
    r.screen.paint = [&](const Rect& m, std::span<std::uint8_t> px) {
      for (std::size_t i = 0; i < px.size(); i += 4) {
        auto x = static_cast<int>((i / 4) % static_cast<std::size_t>(m.width()));
        const auto& rgb = x < m.width() / 2 ? leftRGB : rightRGB;
        px[i] = static_cast<std::uint8_t>(rgb[2]);
        px[i + 1] = static_cast<std::uint8_t>(rgb[1]);
        px[i + 2] = static_cast<std::uint8_t>(rgb[0]);
        px[i + 3] = 7;
      }
    };
    auto got = r.capturer.captureScreen(0, brevanta::frameProfiles[static_cast<std::size_t>(c.level)]);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(r.screen.lastCaptured(), c.monitor);
    EXPECT_EQ(std::make_pair(got->width, got->height), std::make_pair(c.outW, c.outH));
    Decoded d = decode(got->frame);
    ASSERT_EQ(std::make_pair(d.w, d.h), std::make_pair(c.outW, c.outH)) << "the JPEG has the frame's size";
    expectNear(d.at(c.outW / 4, c.outH / 2), leftRGB, "left half");
    expectNear(d.at(c.outW * 3 / 4, c.outH / 2), rightRGB, "right half");
  }
}

TEST(Capture, CaptureFailuresArePassedOn) {
  Rig r;
  const util::Error failure("BitBlt falhou");
  r.screen.captureError = failure;
  auto got = r.capturer.captureScreen(0, brevanta::frameProfiles[0]);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(failure));
}

}  // namespace
