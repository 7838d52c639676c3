/*
 * Tests pin how FrameFeedback pairs each acknowledgement with the oldest pending send, sorts the
 * round trip into slow (over 220 ms), steady or fast (under 130 ms), and moves level by streaks.
 * Three slow trips in a row raise level by one, up to 3. Twenty-four fast ones lower it by one. A
 * trip of another class resets both streak counters. ready() holds back a third frame while two
 * are in flight, until 1.5 s after the newer send has passed.
 */
#include "agent/frame_feedback.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using brevanta::FrameFeedback;

// A fixed starting instant shared by every test, so expected times can be written as offsets from
// it.
const util::Clock::time_point t0{std::chrono::hours(1000)};

// One frame sent and acknowledged after `delay`.
void roundTrip(FrameFeedback& f, util::Clock::time_point& now, std::chrono::nanoseconds delay) {
  f.sent(now);
  // duration_cast truncates, so the 1 ns edge cases below only differ from 220 ms and 130 ms if
  // the clock's tick is that fine.
  now += std::chrono::duration_cast<std::chrono::system_clock::duration>(delay);
  f.confirm(now);
  // Leaves a gap after each acknowledgement, so the next send never falls inside the previous
  // round trip.
  now += 1s;
}

TEST(FrameFeedback, FreshStateIsReadyAndIgnoresAcknowledgements) {
  FrameFeedback f;
  EXPECT_TRUE(f.ready(t0));
  f.confirm(t0);
  // A confirm with nothing pending changes no counter and no level.
  EXPECT_EQ(f.count, 0);
  EXPECT_EQ(f.slow + f.fast + f.level, 0);
}

TEST(FrameFeedback, AcknowledgementBelongsToTheOldestFrame) {
  FrameFeedback f;
  f.sent(t0);
  f.sent(t0 + 66ms);
  f.confirm(t0 + 300ms);
  EXPECT_EQ(f.slow, 1) << "300 ms against the first send";
  EXPECT_EQ(f.count, 1);
  // The acknowledged entry is removed and the later send moves to the front.
  EXPECT_EQ(f.pending[0], t0 + 66ms);
}

TEST(FrameFeedback, DelayClassesAtTheirEdges) {
  struct Case {
    std::chrono::nanoseconds delay;
    int slow, fast;
  };
  // Exactly 220 ms and exactly 130 ms both count as steady: only strictly above or strictly below
  // changes the class.
  const Case cases[] = {
      {220ms, 0, 0},                       // steady
      {220ms + 1ns, 1, 0},                 // slow
      {130ms, 0, 0},                       // steady
      {130ms - 1ns, 0, 1},                 // fast
  };
  for (const Case& c : cases) {
    FrameFeedback f;
    auto now = t0;
    roundTrip(f, now, c.delay);
    EXPECT_EQ(f.slow, c.slow) << c.delay.count();
    EXPECT_EQ(f.fast, c.fast) << c.delay.count();
  }
}

TEST(FrameFeedback, SlowStreaksLowerTheLevelStepByStepToThree) {
  FrameFeedback f;
  auto now = t0;
  std::vector<int> levels;
  for (int i = 0; i < 15; ++i) {
    roundTrip(f, now, 300ms);
    // Samples the level after every third trip (i = 2, 5, 8, 11, 14), so each sample follows one
    // full slow streak.
    if (i % 3 == 2) levels.push_back(f.level);
  }
  EXPECT_EQ(levels, (std::vector<int>{1, 2, 3, 3, 3}));
}

TEST(FrameFeedback, SteadyOrSlowBreaksStreaks) {
  FrameFeedback f;
  auto now = t0;
  roundTrip(f, now, 300ms);
  roundTrip(f, now, 300ms);
  // A steady trip resets the slow streak, so the next slow trip counts as 1 and the level stays 0.
  roundTrip(f, now, 130ms);
  roundTrip(f, now, 300ms);
  EXPECT_EQ(f.level, 0);
  EXPECT_EQ(f.slow, 1);

  FrameFeedback g;
  g.level = 2;
  for (int i = 0; i < 23; ++i) roundTrip(g, now, 10ms);
  // One slow trip clears a fast streak of 23, one short of the 24 needed, so the level stays at 2.
  roundTrip(g, now, 300ms);
  EXPECT_EQ(g.level, 2);
  EXPECT_EQ(g.fast, 0);
  EXPECT_EQ(g.slow, 1);
  for (int i = 0; i < 24; ++i) roundTrip(g, now, 10ms);
  EXPECT_EQ(g.level, 1) << "twenty-four fast ones raise the picture one step";
}

TEST(FrameFeedback, TwoInFlightWaitUntilTheGraceHasPassed) {
  FrameFeedback f;
  f.sent(t0);
  EXPECT_TRUE(f.ready(t0));
  f.sent(t0 + 100ms);
  // The wait is strict: at exactly 1500 ms after the newer send it is still not ready, and 1 µs
  // later it is.
  EXPECT_FALSE(f.ready(t0 + 100ms + 1500ms));
  EXPECT_TRUE(f.ready(t0 + 100ms + 1500ms + 1us));
  f.sent(t0 + 2s);
  // A send after the grace has passed drops both unanswered entries, leaving only the new one.
  EXPECT_EQ(f.count, 1) << "the old entries are forgotten";
  EXPECT_EQ(f.pending[0], t0 + 2s);
}

}  // namespace
