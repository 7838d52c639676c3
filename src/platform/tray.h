#pragma once
// The icon in the desktop's notification area, with a tooltip and a menu. Its event loop holds the
// thread that runs it, the program's main thread, until it is told to stop.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace platform {

struct TrayItem {
  std::string title;  // empty: a separator
  bool visible = true;
  std::function<void()> clicked;  // runs on the thread of Tray::run
};

struct TraySetup {
  std::span<const std::uint8_t> ico;  // an ICO file: the backend shows its image of the size it needs
  std::string tooltip;
  std::vector<TrayItem> menu;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Shows the icon and runs the tray's loop on the calling thread until stop(); the icon is gone
  // when it returns. Without a desktop to show it on, it logs so once and only waits for stop().
  virtual void run(const TraySetup& setup) = 0;
  // From any thread while run() runs: the text shows at the loop's next turn.
  virtual void setTooltip(const std::string& text) = 0;
  // From any thread, also before run(), which then returns at once.
  virtual void stop() = 0;
};

// The backend of this build.
Tray& tray();

}  // namespace platform
