#pragma once
// Time as the agent sees it. Every wait longer than a moment goes through a Clock so tests can
// replace it and never sleep for real. Elapsed-time rules read the monotonic `now()`, which a
// change of the computer's date cannot move; only dates that are shown or stored read `wallNow()`.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

namespace util {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual std::chrono::system_clock::time_point wallNow() = 0;
  // Blocks until `ready()` holds (re-checked whenever `cv` is notified), `d` has passed, or
  // `stop` is requested; returns ready(). `lock` holds the mutex that guards what ready() reads.
  virtual bool waitFor(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                       std::chrono::milliseconds d, std::stop_token stop, const std::function<bool()>& ready) = 0;

  // Waits `d`; false when `stop` ended the wait early.
  bool sleepFor(std::chrono::milliseconds d, std::stop_token stop = {});
};

Clock& realClock();

}  // namespace util
