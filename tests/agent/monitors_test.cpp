/*
 * Checks how monitors are ordered and cached. orderMonitors puts the primary first, then the rest
 * by left edge, keeps the system's order on ties, and drops any rect with zero width or height.
 * The Rig wires Monitors to a fake screen and a fake clock, so the tests can change the
 * enumeration and the time between calls and count how often the screen is asked.
 */
#include "agent/monitors.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_screen.h"
#include "support/fake_clock.h"

namespace {

using namespace std::chrono_literals;
using platform::MonitorItem;
using platform::Rect;

TEST(Monitors, OrderingTable) {
  struct Case {
    const char* name;
    std::vector<MonitorItem> items;
    std::vector<Rect> ordered;
  };
  // Rects are left, top, right, bottom, so left spans x from -1280 to 0 and lies to the left of
  // primary.
  const Rect left{-1280, 0, 0, 1024}, primary{0, 0, 1920, 1080}, right{1920, 0, 3840, 1080};
  const Case cases[] = {
      {"primary on the right of another", {{left, false}, {primary, true}}, {primary, left}},
      {"no primary: by left edge", {{right, false}, {primary, false}, {left, false}}, {left, primary, right}},
      {"equal left edges keep the system's order", {{{0, 0, 10, 10}, false}, {{0, 10, 10, 20}, false}},
       {{0, 0, 10, 10}, {0, 10, 10, 20}}},
      {"degenerate dropped", {{primary, true}, {{5, 5, 5, 100}, false}, {{0, 7, 10, 7}, false}}, {primary}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(brevanta::orderMonitors(c.items), c.ordered) << c.name;
}

struct Rig {
  platform::FakeScreen screen;
  testing_support::FakeClock clock;
  brevanta::Monitors mons{screen, clock};
};

TEST(Monitors, CacheRefreshesAfterTwoSecondsAndKeepsTheLastNonEmptyList) {
  Rig r;
  r.screen.setMonitors({{{0, 0, 1920, 1080}, true}});
  EXPECT_EQ(r.mons.monitors().size(), 1u);
  r.screen.setMonitors({{{0, 0, 1920, 1080}, true}, {{1920, 0, 3840, 1080}, false}});
  // The new two-monitor list is already on the screen. Only the clock decides when the cache picks
  // it up: 2 s is not enough, 2 s plus 1 ms is.
  r.clock.advance(2s);
  EXPECT_EQ(r.mons.monitors().size(), 1u) << "exactly 2 s is not older than 2 s";
  r.clock.advance(1ms);
  EXPECT_EQ(r.mons.monitors().size(), 2u);
  r.screen.setMonitors({});
  r.clock.advance(3s);
  EXPECT_EQ(r.mons.monitorCount(), 2) << "an empty enumeration keeps the old list";
  int before = r.screen.enumerations();
  r.mons.monitors();
  // An empty enumeration does not renew the cache's time. Every later call asks the screen again
  // instead of waiting another 2 s.
  EXPECT_EQ(r.screen.enumerations(), before + 1) << "and is tried again on the next call";
}

TEST(Monitors, NoMonitorsFallsBackToThePrimaryScreen) {
  Rig r;
  r.screen.primarySize = {1366, 768};
  EXPECT_EQ(r.mons.monitorCount(), 1);
  // With nothing enumerated, the primary screen size becomes a single monitor at the origin.
  EXPECT_EQ(r.mons.activeMonitor(), (Rect{0, 0, 1366, 768}));
}

TEST(Monitors, SelectionFallsBackToTheFirstMonitor) {
  Rig r;
  r.screen.setMonitors({{{-1280, 0, 0, 1024}, false}, {{0, 0, 1920, 1080}, true}});
  // The index counts in the ordered list, where the primary is first, so 1 picks the left monitor.
  r.mons.selectMonitor(1);
  EXPECT_EQ(r.mons.activeMonitor(), (Rect{-1280, 0, 0, 1024})) << "index 1 is the left monitor";
  r.mons.selectMonitor(3);
  // Index 3 is past both monitors, so the first ordered monitor, the primary, is used.
  EXPECT_EQ(r.mons.activeMonitor(), (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(r.mons.selectedMonitor(), 3) << "the stored choice stays as given";
  r.mons.selectMonitor(-2);
  // A negative choice is stored as 0, unlike an index that is too large.
  EXPECT_EQ(r.mons.selectedMonitor(), 0);
}

}  // namespace
