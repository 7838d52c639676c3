/*
 * Checks update::Newer, which compares dotted versions component by component as signed numbers.
 * It also checks update::ShouldInstall, which accepts a candidate only when it is newer than the
 * running version and is not the refused one.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace {

TEST(Newer, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {
      {"0.8.11", "0.8.10", true},
      {"0.10", "0.9.9", true},
      {"1", "0.99.99", true},
      {"0.8.10", "0.8.10", false},
      {"0.8.10.0", "0.8.10", false},
      {"0.8.10", "0.8.10.0", false},
      {"0.8.9", "0.8.10", false},
      {"0.8.10.1", "0.8.10", true},
      {"0.9-beta", "0.8", false},  // "9-beta" is not a number: 0 against 8
      {"1.x", "0.9", true},
      {"+1.0", "0.9", true},
      {"-1", "0", false},
      {"0", "-1", true},
      {"", "0", false},
      {"", "", false},
      {"0.0.1", "", true},
      {"99999999999999999999", "9223372036854775806", true},  // beyond 64 bits: the largest value
      {"99999999999999999999", "9223372036854775807", false},
      {"-99999999999999999999", "-9223372036854775807", false},
      {" 1", "0", false},  // spaces make a component 0
  };
  for (const Case& c : cases) EXPECT_EQ(update::Newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(ShouldInstall, NewerAndNotRefused) {
  EXPECT_TRUE(update::ShouldInstall("0.8.11", "0.8.10", ""));
  // A candidate equal to the refused version is skipped, but one later than the refused version is
  // offered again.
  EXPECT_FALSE(update::ShouldInstall("0.8.11", "0.8.10", "0.8.11"));
  EXPECT_TRUE(update::ShouldInstall("0.8.12", "0.8.10", "0.8.11"));
  EXPECT_FALSE(update::ShouldInstall("0.8.10", "0.8.10", ""));
  EXPECT_FALSE(update::ShouldInstall("0.8.9", "0.8.10", ""));
}

}  // namespace
