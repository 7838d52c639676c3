#pragma once
// A scripted set of monitors for tests.
#include <atomic>
#include <mutex>

#include "platform/screen.h"

namespace platform {

class FakeScreen final : public Screen {
 public:
  std::pair<int, int> primarySize{1920, 1080};

  void setMonitors(std::vector<monItem> list) {
    std::lock_guard g(m_);
    monitors_ = std::move(list);
  }
  int enumerations() const { return enumerations_; }

  std::pair<int, int> screenDimensions() override { return primarySize; }
  std::vector<monItem> enumerate() override {
    ++enumerations_;
    std::lock_guard g(m_);
    return monitors_;
  }

 private:
  std::mutex m_;
  std::vector<monItem> monitors_;
  std::atomic<int> enumerations_{0};
};

}  // namespace platform
