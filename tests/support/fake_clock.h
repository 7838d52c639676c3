#pragma once
// A clock for tests. By default a wait that nothing ends early jumps the clock to its end at once;
// with `autoAdvance` off, time moves only when the test advances it, and waiters poll briefly
// for it, so advancing never has to reach into their locks.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "util/clock.h"

namespace testing_support {

class FakeClock : public util::Clock {
 public:
  time_point now() override {
    std::lock_guard g(m_);
    return current_;
  }
  // The date moves with the monotonic time, from 2026-12-15 00:00 UTC.
  std::chrono::system_clock::time_point wallNow() override {
    std::lock_guard g(m_);
    return wallStart + (current_ - started);
  }
  static constexpr std::chrono::system_clock::time_point wallStart{std::chrono::sys_days{std::chrono::year{2026} / 12 / 15}};

  bool waitFor(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds d,
               std::stop_token stop, const std::function<bool()>& ready) override {
    time_point deadline;
    {
      std::lock_guard g(m_);
      deadline = current_ + d;
      waits_.push_back(d);
      ++waiting_;
    }
    while (!ready() && now() < deadline && !stop.stop_requested()) {
      if (autoAdvance) {
        std::lock_guard g(m_);
        current_ = std::max(current_, deadline);
        break;
      }
      cv.wait_for(lock, std::chrono::milliseconds(2));
    }
    --waiting_;
    return ready();
  }

  void advance(std::chrono::milliseconds d) {
    std::lock_guard g(m_);
    current_ += d;
  }

  // The waits asked for so far, in order.
  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard g(m_);
    return waits_;
  }

  // Blocks (at most `limit`) until `n` waits have begun; true when they have.
  bool awaitWaits(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (waits().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  int waiting() const { return waiting_; }

  std::atomic<bool> autoAdvance{true};

 private:
  std::mutex m_;
  static constexpr time_point started{std::chrono::hours(24 * 365)};  // far from zero: "long ago" is representable
  time_point current_{started};
  std::vector<std::chrono::milliseconds> waits_;
  std::atomic<int> waiting_{0};
};

}  // namespace testing_support
