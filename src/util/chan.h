#pragma once
// A small bounded channel between tasks: offers never block (a full channel drops the value),
// receives wait for a value, a time-out on the agent's clock, or a stop request.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "util/clock.h"

namespace util {

template <class T>
class Chan {
 public:
  explicit Chan(std::size_t capacity) : capacity_(capacity) {}

  bool offer(T value) {
    {
      std::lock_guard g(m_);
      if (items_.size() >= capacity_) return false;
      items_.push_back(std::move(value));
    }
    cv_.notify_all();
    return true;
  }

  std::optional<T> tryReceive() {
    std::lock_guard g(m_);
    return popLocked();
  }

  std::optional<T> receive(Clock& clock, std::chrono::milliseconds timeout, std::stop_token stop) {
    std::unique_lock lock(m_);
    clock.waitFor(cv_, lock, timeout, stop, [&] { return !items_.empty(); });
    return popLocked();
  }

  // Waits without a time limit, until a value arrives or `stop` is requested.
  std::optional<T> receive(std::stop_token stop) {
    std::unique_lock lock(m_);
    cv_.wait(lock, stop, [&] { return !items_.empty(); });
    return popLocked();
  }

 private:
  std::optional<T> popLocked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  const std::size_t capacity_;
  std::mutex m_;
  std::condition_variable_any cv_;
  std::deque<T> items_;
};

}  // namespace util
