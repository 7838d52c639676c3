#pragma once
// What the screen stream needs from the capture side: a frame of the selected monitor, or the
// "unchanged" answer when its pixels hash to `prev`.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "agent/frame.h"
#include "util/error.h"

namespace brevanta {

inline constexpr std::chrono::milliseconds frameInterval{66};
inline constexpr std::chrono::milliseconds captureRetry{500};

// Capabilities the agent announces in every "screen" message.
inline const std::vector<std::string> agentCaps{"ack", "file", "clipboard", "monitors", "download", "chat"};

struct CapturedFrame {
  std::span<const std::uint8_t> frame;  // JPEG bytes, empty when unchanged; valid until the next capture
  int width = 0;
  int height = 0;
  std::uint64_t sum = 0;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual util::Result<CapturedFrame> captureScreen(std::uint64_t prev, FrameProfile profile) = 0;
  virtual int selectedMonitor() = 0;
  virtual int monitorCount() = 0;
  virtual void selectMonitor(int index) = 0;
};

}  // namespace brevanta
