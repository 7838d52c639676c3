#pragma once
// A scripted set of monitors and scripted captured pixels for tests.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <span>

#include "platform/screen.h"

namespace platform {

class FakeScreen final : public Screen {
 public:
  std::pair<int, int> primarySize{1920, 1080};
  // Paints the captured pixels (BGRA, the rect's size); mid grey unless a test sets it.
  std::function<void(const Rect&, std::span<std::uint8_t>)> paint = [](const Rect&, std::span<std::uint8_t> px) {
    std::fill(px.begin(), px.end(), std::uint8_t{0x80});
  };
  util::Error captureError;  // when set, every capture fails with it

  void setMonitors(std::vector<MonitorItem> list) {
    std::lock_guard g(m_);
    monitors_ = std::move(list);
  }
  int enumerations() const { return enumerations_; }
  int captures() const { return captures_; }
  Rect lastCaptured() {
    std::lock_guard g(m_);
    return lastCaptured_;
  }

  std::pair<int, int> screenDimensions() override { return primarySize; }
  std::vector<MonitorItem> enumerate() override {
    ++enumerations_;
    std::lock_guard g(m_);
    return monitors_;
  }
  void setupDPI() override {}
  util::Result<std::span<const std::uint8_t>> capture(const Rect& r) override {
    ++captures_;
    {
      std::lock_guard g(m_);
      lastCaptured_ = r;
    }
    if (captureError) return captureError;
    pixels_.resize(static_cast<std::size_t>(r.width()) * static_cast<std::size_t>(r.height()) * 4);
    paint(r, pixels_);
    return std::span<const std::uint8_t>(pixels_);
  }

 private:
  std::mutex m_;
  std::vector<MonitorItem> monitors_;
  Rect lastCaptured_;
  std::vector<std::uint8_t> pixels_;  // the last capture, as a real screen keeps its own
  std::atomic<int> enumerations_{0};
  std::atomic<int> captures_{0};
};

}  // namespace platform
