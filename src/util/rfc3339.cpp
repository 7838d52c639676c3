/*
 * Formats and parses RFC 3339 times with the std::chrono calendar types. Both formatters share
 * wallClock, which shifts the instant by an offset and prints date and time with the fraction
 * trimmed of trailing zeros; each caller appends the zone. The parser walks the text with one
 * position cursor through two small lambdas, checks the calendar fields, reads up to nine
 * fractional digits, and subtracts the offset to reach UTC.
 */
#include "util/rfc3339.h"

#include <fmt/core.h>

#include <cstdint>

namespace util {

namespace chr = std::chrono;

namespace {

// The wall-clock text of `t` shifted by `offset`, with trimmed fractional seconds and no zone.
std::string wallClock(chr::system_clock::time_point t, chr::seconds offset) {
  // The offset is added before splitting into day and time of day so the split falls on the local
  // date; floor keeps instants before 1970 on the right day.
  auto ns = chr::duration_cast<chr::nanoseconds>(t.time_since_epoch()) + offset;
  auto day = chr::floor<chr::days>(ns);
  chr::year_month_day date{chr::sys_days{day}};
  chr::hh_mm_ss<chr::nanoseconds> time{ns - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                time.hours().count(), time.minutes().count(), time.seconds().count());
  if (auto frac = time.subseconds().count(); frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    // A fraction of 120000000 ns prints as "120000000" and is cut to "12", giving ".12".
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  return out;
}

}  // namespace

std::string formatRFC3339(chr::system_clock::time_point t) { return wallClock(t, chr::seconds{0}) + "Z"; }

std::string formatRFC3339Local(chr::system_clock::time_point t, chr::seconds utcOffset) {
  // A zero offset is written as Z rather than +00:00.
  if (utcOffset == chr::seconds{0}) return formatRFC3339(t);
  // Seconds below a whole minute are dropped; -19800 s gives 330 minutes after the sign, written
  // -05:30.
  auto minutes = chr::duration_cast<chr::minutes>(utcOffset).count();
  char sign = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  return wallClock(t, utcOffset) + fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

std::optional<chr::system_clock::time_point> parseRFC3339(std::string_view s) {
  std::size_t pos = 0;
  auto number = [&](std::size_t width, int& out) {
    if (pos + width > s.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < width; ++i) {
      char c = s[pos + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += width;
    return true;
  };
  auto literal = [&](char c) {
    // A lower-case t is taken where T is expected.
    if (pos >= s.size() || (s[pos] != c && !(c == 'T' && s[pos] == 't'))) return false;
    ++pos;
    return true;
  };
  int y, mo, d, h, mi, sec;
  if (!number(4, y) || !literal('-') || !number(2, mo) || !literal('-') || !number(2, d) || !literal('T') ||
      !number(2, h) || !literal(':') || !number(2, mi) || !literal(':') || !number(2, sec))
    return std::nullopt;
  chr::year_month_day date{chr::year{y}, chr::month{static_cast<unsigned>(mo)}, chr::day{static_cast<unsigned>(d)}};
  // date.ok() rejects a day the month lacks, such as 2023-02-29; a leap second of 60 is refused.
  if (!date.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;

  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    // Each digit is weighted by its place: ".5" adds 500000000 ns, ".25" adds 250000000. A tenth
    // digit would meet a scale of zero, and more than nine digits are refused after the loop.
    std::int64_t scale = 100000000;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++digits) {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
    }
    if (digits == 0 || digits > 9) return std::nullopt;
  }

  int offsetMinutes = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!number(2, oh) || !literal(':') || !number(2, om) || oh > 23 || om > 59) return std::nullopt;
    offsetMinutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  // The offset is subtracted to reach UTC: 10:00 at +02:00 becomes 08:00Z.
  auto t = chr::sys_days{date} + chr::hours{h} + chr::minutes{mi} + chr::seconds{sec} - chr::minutes{offsetMinutes};
  // The cast truncates nanoseconds that are finer than system_clock's duration.
  return chr::time_point_cast<chr::system_clock::duration>(t + chr::nanoseconds{nanos});
}

}  // namespace util
