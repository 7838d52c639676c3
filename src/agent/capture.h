#pragma once
// One screen frame of the selected monitor: capture, change test, downscale and JPEG.
#include <cstdint>
#include <vector>

#include "agent/frame.h"
#include "agent/monitors.h"
#include "agent/stream.h"
#include "platform/screen.h"
#include "util/error.h"

namespace brevanta {

inline constexpr int maxMonitorSide = 16384;

// Keeps the buffers of the last frame so that a steady stream allocates nothing. Captures run on
// one task; the monitor choice may come from any.
class Capturer final : public FrameSource {
 public:
  Capturer(Monitors& monitors, platform::Screen& screen) : monitors_(monitors), screen_(screen) {}

  // A frame of the active monitor, or, when its pixels hash to `prev`, the unchanged result: no
  // frame, zero size and sum = prev. A `prev` of 0 forces a frame.
  util::Result<CapturedFrame> captureScreen(std::uint64_t prev, FrameProfile profile) override;
  int selectedMonitor() override { return monitors_.selectedMonitor(); }
  int monitorCount() override { return monitors_.monitorCount(); }
  void selectMonitor(int index) override { monitors_.selectMonitor(index); }

 private:
  Monitors& monitors_;
  platform::Screen& screen_;
  bool changing_ = false;  // the last capture differed from the one before it
  std::vector<std::uint8_t> scaled_;
  FrameHasher hasher_;
  BoxFilter filter_;
  FrameEncoder encoder_;
};

}  // namespace brevanta
