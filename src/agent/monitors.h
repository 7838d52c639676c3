#pragma once
// The monitor list and the viewer's choice among them. Index 0 is the primary monitor, the
// others follow from left to right; monitor numbers exchanged with the viewer index this list.
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/screen.h"
#include "util/clock.h"

namespace brevanta {

inline constexpr std::chrono::seconds monitorCacheAge{2};

// Primary first, then by left edge, the system's order kept among equals; degenerate ones dropped.
std::vector<platform::Rect> orderMonitors(std::vector<platform::MonitorItem> items);

class Monitors {
 public:
  Monitors(platform::Screen& screen, util::Clock& clock) : screen_(screen), clock_(clock) {}

  std::vector<platform::Rect> enumMonitors();
  // The cached list, refreshed when older than two seconds; only a non-empty list replaces it.
  std::vector<platform::Rect> monitors();
  int monitorCount();
  void selectMonitor(int i);  // a negative index selects 0
  int selectedMonitor();
  // The selected monitor, else the first, else the primary screen's size at (0, 0).
  platform::Rect activeMonitor();

 private:
  platform::Screen& screen_;
  util::Clock& clock_;
  std::mutex monMu;
  std::vector<platform::Rect> monCache;
  util::Clock::time_point monCachedAt{};
  int monSelected = 0;
  std::mutex enumMu;
};

}  // namespace brevanta
