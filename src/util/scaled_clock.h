#pragma once
// A clock that runs faster than real time, for end-to-end tests of the installed program's
// schedules (checks hours apart, a health limit of minutes) in seconds. Processes that share the
// setting agree on the date: each counts scaled time from the same origin.
#include <chrono>
#include <optional>
#include <string_view>

#include "util/clock.h"

namespace util {

class ScaledClock final : public Clock {
 public:
  // Time passes `scale` times faster than real time; dates count from `origin`.
  ScaledClock(int scale, std::chrono::system_clock::time_point origin);

  time_point now() override;
  std::chrono::system_clock::time_point wallNow() override;
  bool waitFor(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds d,
               std::stop_token stop, const std::function<bool()>& ready) override;

 private:
  int scale_;
  std::chrono::system_clock::time_point origin_;
  time_point steadyOrigin_;
};

// "SCALE@ORIGIN", the scale a whole number from 1 to 1000 and the origin in seconds since 1970;
// nothing for any other text.
std::optional<ScaledClock> scaledClockFrom(std::string_view setting);

}  // namespace util
