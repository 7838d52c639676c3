#pragma once
// The monitors as the operating system reports them, in virtual-desktop pixels: the primary
// monitor's top-left corner is (0, 0) and others may lie at negative coordinates. On X11 they are
// root-window pixels: (0, 0) is the root's top-left corner, wherever the primary monitor lies.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "util/error.h"

namespace platform {

struct Rect {
  std::int32_t L = 0, T = 0, R = 0, B = 0;  // right and bottom exclusive
  std::int32_t width() const { return R - L; }
  std::int32_t height() const { return B - T; }
  bool operator==(const Rect&) const = default;
};

struct MonitorItem {
  Rect r;
  bool primary = false;
};

class Screen {
 public:
  virtual ~Screen() = default;
  // Primary screen width and height.
  virtual std::pair<int, int> screenDimensions() = 0;
  // Every monitor now attached, in the system's order; empty when none can be listed.
  virtual std::vector<MonitorItem> enumerate() = 0;
  // Makes every coordinate the process handles a physical pixel; called once at program start.
  virtual void setupDPI() = 0;
  // The pixels of r: width × height × 4 bytes, rows top to bottom without gaps, each pixel blue,
  // green, red and an ignored byte. The bytes belong to the screen (where it can, the very buffer
  // the system captured into, so that no copy is made) and stay valid and unchanged until the
  // next capture on this screen.
  virtual util::Result<std::span<const std::uint8_t>> capture(const Rect& r) = 0;
};

// The backend of this build.
Screen& screen();

}  // namespace platform
