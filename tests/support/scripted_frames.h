#pragma once
// A picture source for stream tests, shared by the unit and the end-to-end tests.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "agent/stream.h"
#include "util/bytes.h"

namespace testing_support {

// Pictures on demand: a still screen (the same sum each time) or a changing one, frames as wide
// as the profile allows, and scripted failures.
class ScriptedFrames final : public brevanta::FrameSource {
 public:
  std::atomic<bool> changing{false};
  std::atomic<int> failures{0};
  std::atomic<int> captures{0};
  std::atomic<int> monitors{1};
  std::atomic<int> selected{0};

  util::Result<brevanta::CapturedFrame> captureScreen(std::uint64_t prev, brevanta::FrameProfile profile) override {
    ++captures;
    if (failures > 0) {
      --failures;
      return util::Error("BitBlt falhou");
    }
    std::uint64_t sum = changing ? static_cast<std::uint64_t>(captures.load()) : 7;
    if (sum == prev) return brevanta::CapturedFrame{{}, 0, 0, prev};
    std::lock_guard g(m_);
    jpeg_ = util::toBytes("jpeg " + std::to_string(profile.width) + " q" + std::to_string(profile.quality));
    return brevanta::CapturedFrame{jpeg_, profile.width, profile.width * 9 / 16, sum};
  }
  int selectedMonitor() override { return selected; }
  int monitorCount() override { return monitors; }
  void selectMonitor(int i) override { selected = i < 0 ? 0 : i; }

 private:
  std::mutex m_;
  util::Bytes jpeg_;
};

}  // namespace testing_support
