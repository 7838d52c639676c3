/*
 * Lists the monitors in a fixed order, caches that list for monitorCacheAge and resolves the
 * selected index to a rectangle. monMu guards the cache and the selection, while enumMu serialises
 * calls to the platform's enumeration.
 */
#include "agent/monitors.h"

#include <algorithm>

namespace brevanta {

std::vector<platform::Rect> orderMonitors(std::vector<platform::MonitorItem> items) {
  std::stable_sort(items.begin(), items.end(), [](const platform::MonitorItem& a, const platform::MonitorItem& b) {
    // Primary first, then by left edge from left to right; stable_sort keeps the platform's order
    // among ties, and empty or inverted rectangles are dropped after sorting.
    if (a.primary != b.primary) return a.primary;
    return a.r.L < b.r.L;
  });
  std::vector<platform::Rect> out;
  for (const auto& m : items)
    if (m.r.L < m.r.R && m.r.T < m.r.B) out.push_back(m.r);
  return out;
}

std::vector<platform::Rect> Monitors::enumMonitors() {
  std::lock_guard g(enumMu);
  return orderMonitors(screen_.enumerate());
}

std::vector<platform::Rect> Monitors::monitors() {
  std::lock_guard g(monMu);
  auto now = clock_.now();
  // An empty enumeration keeps the previous list instead of clearing it, and the timestamp moves
  // only on success, so the next call tries again.
  if (monCache.empty() || now - monCachedAt > monitorCacheAge) {
    auto fresh = enumMonitors();
    if (!fresh.empty()) {
      monCache = std::move(fresh);
      monCachedAt = now;
    }
  }
  return monCache;
}

int Monitors::monitorCount() {
  auto list = monitors();
  // At least 1, even when no monitor could be listed.
  return list.empty() ? 1 : static_cast<int>(list.size());
}

void Monitors::selectMonitor(int i) {
  std::lock_guard g(monMu);
  // Negative indexes become 0; an index past the end is kept and handled in activeMonitor.
  monSelected = i < 0 ? 0 : i;
}

int Monitors::selectedMonitor() {
  std::lock_guard g(monMu);
  return monSelected;
}

platform::Rect Monitors::activeMonitor() {
  auto list = monitors();
  int selected = selectedMonitor();
  // An out-of-range selection falls back to the first monitor, and with no monitors at all to a
  // rectangle at the origin the size of the screen.
  if (selected >= 0 && selected < static_cast<int>(list.size())) return list[static_cast<std::size_t>(selected)];
  if (!list.empty()) return list.front();
  auto [w, h] = screen_.screenDimensions();
  return platform::Rect{0, 0, w, h};
}

}  // namespace brevanta
