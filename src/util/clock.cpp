/*
 * Supplies the real Clock, with steady_clock for elapsed time and system_clock for dates, and a
 * sleep built on waitFor.
 */
#include "util/clock.h"

namespace util {

bool Clock::sleepFor(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // A private condition variable no one notifies and a predicate that never holds end the wait
  // only when d passes or stop is requested.
  waitFor(cv, lock, d, stop, [] { return false; });
  return !stop.stop_requested();
}

namespace {
class RealClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() override { return std::chrono::system_clock::now(); }
  bool waitFor(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds d,
               std::stop_token stop, const std::function<bool()>& ready) override {
    return cv.wait_for(lock, stop, d, ready);
  }
};
}  // namespace

Clock& realClock() {
  static RealClock clock;
  return clock;
}

}  // namespace util
