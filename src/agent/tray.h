#pragma once
// The tray icon of the agent: its menu opens the panel or quits, and its tooltip tells the person
// at the computer, every 2 s, what the agent is doing.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/tray.h"
#include "util/clock.h"
#include "util/once_signal.h"
#include "wire/message.h"

namespace brevanta {

inline constexpr const char* trayName = "Brevanta Remote";
inline constexpr std::chrono::seconds trayRefresh{2};

// What the tray reads and does; the Agent answers for the program.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // The snapshot GET /api/status returns.
  virtual wire::Message status() = 0;
  virtual bool runningInstalled() = 0;
  // Opens the panel in a browser with a fresh launch code.
  virtual void openPanel() = 0;
  // Closed, at most once, when the program is to quit.
  virtual util::OnceSignal& quitSignal() = 0;
};

// The tooltip for a status "action" word, in Portuguese whatever the display language.
std::string trayTooltip(std::string_view state);

// Shows the tray icon and runs its loop on the calling thread, the main thread, until the host's
// quit signal closes, whoever closes it; returns once the icon is gone.
void runUI(TrayHost& host, platform::Tray& tray = platform::tray(), util::Clock& clock = util::realClock());

}  // namespace brevanta
