/*
 * Compares dotted version strings component by component as signed 64-bit integers. Missing
 * trailing components count as 0, and so does any component that is not a decimal integer.
 */
#include "update/version.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace update {

namespace {

// Splits at every dot and keeps empty pieces: "1..2" gives "1", "", "2", and "" gives one empty
// piece.
std::vector<std::string_view> components(std::string_view v) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    auto dot = v.find('.', start);
    out.push_back(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// A decimal integer with an optional sign, clamped to the 64-bit range; anything else is 0.
std::int64_t componentValue(std::string_view c) {
  bool negative = false;
  if (!c.empty() && (c[0] == '+' || c[0] == '-')) {
    negative = c[0] == '-';
    c.remove_prefix(1);
  }
  if (c.empty()) return 0;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t v = 0;  // accumulated negatively so the minimum fits
  bool clamped = false;
  for (char ch : c) {
    if (ch < '0' || ch > '9') return 0;
    int d = ch - '0';
    // Clamps before the step would pass min: v below min/10 would overflow when multiplied, and
    // v*10 - d below min would too. Later digits are still checked, so "99999999999999999999x"
    // gives 0.
    if (!clamped && (v < min / 10 || v * 10 < min + d)) clamped = true;
    if (!clamped) v = v * 10 - d;
  }
  if (clamped) return negative ? min : max;
  if (negative) return v;
  // Negating min would overflow; it is reached only from the positive text 9223372036854775808,
  // one past max, so max is returned.
  return v == min ? max : -v;
}

}  // namespace

bool Newer(std::string_view a, std::string_view b) {
  auto ca = components(a), cb = components(b);
  // "1.2" and "1.2.0" are equal, so neither is newer; "1.10" is newer than "1.9".
  for (std::size_t i = 0; i < ca.size() || i < cb.size(); ++i) {
    std::int64_t x = i < ca.size() ? componentValue(ca[i]) : 0;
    std::int64_t y = i < cb.size() ? componentValue(cb[i]) : 0;
    if (x != y) return x > y;
  }
  return false;
}

bool ShouldInstall(std::string_view manifestVersion, std::string_view running, std::string_view refused) {
  // The refused check compares exact text, so refusing "1.2" still lets "1.2.0" through.
  return Newer(manifestVersion, running) && manifestVersion != refused;
}

}  // namespace update
