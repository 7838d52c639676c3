#pragma once
// A signal that is closed at most once, by whichever caller comes first; later closes do nothing.
// Waiters wake when it closes.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace util {

class OnceSignal {
 public:
  // Notifies under the lock: a waiter that wakes may destroy the signal as soon as it returns.
  void close() {
    std::lock_guard g(m_);
    closed_ = true;
    cv_.notify_all();
  }
  bool closed() {
    std::lock_guard g(m_);
    return closed_;
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return closed_; });
  }
  // True when the signal closed within `d`.
  bool waitFor(std::chrono::milliseconds d) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, d, [&] { return closed_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace util
