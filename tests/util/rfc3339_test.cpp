/*
 * Checks the RFC 3339 helpers. formatRFC3339 writes a time in UTC with Z, trimming trailing zeros
 * from the fraction. formatRFC3339Local writes the same instant shifted by a given offset and
 * appends that offset. parseRFC3339 reads either form back to the UTC instant and refuses
 * incomplete or invalid text.
 */
#include "util/rfc3339.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

TEST(RFC3339, WritesUtcWithTrimmedFraction) {
  auto base = sys_days{year{2026} / 12 / 15} + hours{5} + minutes{10} + seconds{44};
  EXPECT_EQ(util::formatRFC3339(base), "2026-12-15T05:10:44Z");
  // 120 ms becomes .12, and with no fraction at all the dot is left out.
  EXPECT_EQ(util::formatRFC3339(base + milliseconds{120}), "2026-12-15T05:10:44.12Z");
  // A single nanosecond keeps all nine fraction digits.
  EXPECT_EQ(util::formatRFC3339(time_point_cast<system_clock::duration>(base + nanoseconds{1})),
            "2026-12-15T05:10:44.000000001Z");
}

TEST(RFC3339, ReadsOffsetsAndFractions) {
  auto utc = sys_days{year{2026} / 12 / 15} + hours{5} + minutes{10} + seconds{44};
  EXPECT_EQ(util::parseRFC3339("2026-12-15T05:10:44Z"), utc);
  EXPECT_EQ(util::parseRFC3339("2026-12-15T02:10:44.5-03:00"), utc + milliseconds{500});
  EXPECT_EQ(util::parseRFC3339("2026-12-15T06:10:44+01:00"), utc);
  auto now = time_point_cast<system_clock::duration>(system_clock::now());
  // Formatting keeps every nonzero fraction digit, so parsing gives back the same clock tick.
  EXPECT_EQ(util::parseRFC3339(util::formatRFC3339(now)), now);
}

TEST(RFC3339, LocalTimeCarriesTheZoneOffset) {
  auto utc = sys_days{year{2026} / 12 / 15} + hours{5} + minutes{10} + seconds{44} + milliseconds{250};
  struct Case {
    seconds offset;
    const char* text;
  };
  // A zero offset is written as Z, not +00:00, and -09:30 moves the local date back a day.
  const Case cases[] = {{-hours{3}, "2026-12-15T02:10:44.25-03:00"},
                        {hours{5} + minutes{30}, "2026-12-15T10:40:44.25+05:30"},
                        {seconds{0}, "2026-12-15T05:10:44.25Z"},
                        {hours{14}, "2026-12-15T19:10:44.25+14:00"},
                        {-(hours{9} + minutes{30}), "2026-12-14T19:40:44.25-09:30"}};  // the day before
  for (const Case& c : cases) {
    EXPECT_EQ(util::formatRFC3339Local(time_point_cast<system_clock::duration>(utc), c.offset), c.text) << c.text;
    EXPECT_EQ(util::parseRFC3339(c.text), utc) << c.text;
  }
}

TEST(RFC3339, RejectsMalformedTimes) {
  // Refused in turn: no time, no zone, month 13, 30 February, a dot without digits, an offset
  // without its colon, and text after the zone.
  for (const char* bad : {"", "2026-12-15", "2026-12-15T05:10:44", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z",
                          "2026-12-15T05:10:44.Z", "2026-12-15T05:10:44+0300", "2026-12-15T05:10:44Zjunk"})
    EXPECT_FALSE(util::parseRFC3339(bad)) << bad;
}

}  // namespace
