/*
 * Checks util::ScaledClock, which runs time faster than real time by a factor, counted from an
 * origin. scaledClockFrom reads a setting written as factor@origin. wallNow counts scaled time
 * from the origin, so clocks sharing a factor and origin agree. sleepFor waits a scaled duration
 * in proportionally less real time.
 */
#include "util/scaled_clock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(ScaledClock, ReadsItsSetting) {
  struct Case {
    const char* setting;
    bool valid;
  };
  // Valid factors run from 1 to 1000, and the origin must be a nonnegative whole number. Both
  // parts and the @ are required, and nothing may follow the origin.
  const Case cases[] = {
      {"60@1765843200", true}, {"1@0", true},   {"1000@5", true}, {"0@5", false},  {"1001@5", false},
      {"60", false},           {"60@", false},  {"@5", false},    {"x@5", false},  {"60@5s", false},
      {"-2@5", false},         {"60@-5", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(util::scaledClockFrom(c.setting).has_value(), c.valid) << c.setting;
}

TEST(ScaledClock, DatesCountScaledFromTheSharedOrigin) {
  const auto origin = std::chrono::system_clock::now() - 10s;
  util::ScaledClock one(60, origin), other(60, origin);
  // Ten real seconds after the origin are ten scaled minutes, in every process that shares it.
  EXPECT_NEAR(std::chrono::duration<double>(one.wallNow() - origin).count(), 600, 30);
  // Both clocks are read from the same real time and origin, so they differ only by the moment
  // between the two reads.
  EXPECT_NEAR(std::chrono::duration<double>(other.wallNow() - one.wallNow()).count(), 0, 30);
}

TEST(ScaledClock, WaitsAndElapsedTimeRunScaled) {
  util::ScaledClock clock(100, std::chrono::system_clock::now());
  const auto scaledBefore = clock.now();
  const auto realBefore = std::chrono::steady_clock::now();
  EXPECT_TRUE(clock.sleepFor(5s));  // 50 ms of real time
  const auto real = std::chrono::steady_clock::now() - realBefore;
  // The scaled reading advances by at least the 5 s slept. The 4 s real limit fails only if the
  // wait was left near its unscaled length.
  EXPECT_GE(clock.now() - scaledBefore, 5s);
  EXPECT_LT(real, 4s) << "the wait was not shortened";
}

}  // namespace
