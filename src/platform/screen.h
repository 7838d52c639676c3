#pragma once
// The monitors as the operating system reports them, in virtual-desktop pixels: the primary
// monitor's top-left corner is (0, 0) and others may lie at negative coordinates.
#include <cstdint>
#include <utility>
#include <vector>

namespace platform {

struct rect {
  std::int32_t L = 0, T = 0, R = 0, B = 0;  // right and bottom exclusive
  std::int32_t width() const { return R - L; }
  std::int32_t height() const { return B - T; }
  bool operator==(const rect&) const = default;
};

struct monItem {
  rect r;
  bool primary = false;
};

class Screen {
 public:
  virtual ~Screen() = default;
  // Primary screen width and height.
  virtual std::pair<int, int> screenDimensions() = 0;
  // Every monitor now attached, in the system's order; empty when none can be listed.
  virtual std::vector<monItem> enumerate() = 0;
};

}  // namespace platform
