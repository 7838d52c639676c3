/*
 * Checks update::Pending, the record of a move from one version to another at a time, with a
 * health flag. Its JSON form writes the time as RFC 3339 in UTC and decodes back to an equal
 * value. Decoding converts zone offsets to UTC and refuses an unreadable time, missing fields or a
 * string health flag. NeedsRollback turns true only once more than 240 seconds pass with Healthy
 * unset.
 */
#include "update/pending.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

TEST(Pending, JsonFormHasRfc3339TimeAndRoundTrips) {
  update::Pending p{"0.8.10", "0.8.11", sys_days{year{2026} / 12 / 15} + hours{5} + milliseconds{250}, false};
  std::string json = update::EncodePending(p);
  // The 250 ms fraction is written as .25, with its trailing zeros trimmed.
  EXPECT_EQ(json, R"({"from":"0.8.10","to":"0.8.11","at":"2026-12-15T05:00:00.25Z","healthy":false})");
  auto back = update::DecodePending(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

TEST(Pending, ReadsOffsetsAndRejectsBadTimes) {
  auto p = update::DecodePending(R"({"from":"a","to":"b","at":"2026-12-15T02:00:00.5-03:00","healthy":true})");
  ASSERT_TRUE(p);
  // 02:00:00.5 at -03:00 is 05:00:00.5 in UTC.
  EXPECT_EQ(p->At, sys_days{year{2026} / 12 / 15} + hours{5} + milliseconds{500});
  EXPECT_TRUE(p->Healthy);
  EXPECT_FALSE(update::DecodePending(R"({"from":"a","to":"b","at":"ontem"})"));
  EXPECT_FALSE(update::DecodePending(R"({"from":"a","healthy":"yes"})"));
}

TEST(Pending, RollbackOnlyAfterTheHealthLimitWithoutConfirmation) {
  auto at = system_clock::time_point{} + hours{1000};
  update::Pending p{"0.8.10", "0.8.11", at, false};
  EXPECT_FALSE(p.NeedsRollback(at + seconds{240}));
  // Exactly 240 s after the update no rollback is due, but one microsecond more and one is.
  EXPECT_TRUE(p.NeedsRollback(at + seconds{240} + nanoseconds{1000}));
  p.Healthy = true;
  EXPECT_FALSE(p.NeedsRollback(at + hours{24 * 365}));
}

}  // namespace
