/*
 * Makes steady and wall time run scale_ times faster by stretching the real time elapsed since an
 * origin, and shortens waits by the same factor so a wait of scaled length ends at the right
 * scaled moment. scaledClockFrom parses the setting text and builds the clock.
 */
#include "util/scaled_clock.h"

#include <charconv>

namespace util {

ScaledClock::ScaledClock(int scale, std::chrono::system_clock::time_point origin)
    : scale_(scale), origin_(origin), steadyOrigin_(std::chrono::steady_clock::now()) {}

// Steady time counts from construction: 2 real seconds after it, a scale of 60 reports 120 seconds
// elapsed.
Clock::time_point ScaledClock::now() { return steadyOrigin_ + (std::chrono::steady_clock::now() - steadyOrigin_) * scale_; }

std::chrono::system_clock::time_point ScaledClock::wallNow() {
  // Wall time counts from origin_ rather than from construction, so processes given the same
  // setting report the same date at the same real moment.
  return origin_ + (std::chrono::system_clock::now() - origin_) * scale_;
}

bool ScaledClock::waitFor(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                          std::chrono::milliseconds d, std::stop_token stop, const std::function<bool()>& ready) {
  // Converting to microseconds before dividing keeps short waits from becoming zero: 5 ms at scale
  // 1000 waits 5 microseconds.
  return cv.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::microseconds>(d) / scale_, ready);
}

std::optional<ScaledClock> scaledClockFrom(std::string_view setting) {
  auto at = setting.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view text, auto& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars stops at a stray character, so the end check rejects text such as "60x"; empty
    // text is refused too.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
  };
  int scale = 0;
  long long origin = 0;
  if (!number(setting.substr(0, at), scale) || !number(setting.substr(at + 1), origin) || scale < 1 || scale > 1000 ||
      origin < 0)
    return std::nullopt;
  return ScaledClock(scale, std::chrono::system_clock::time_point(std::chrono::seconds(origin)));
}

}  // namespace util
