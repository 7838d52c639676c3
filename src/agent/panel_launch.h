#pragma once
// Single-use codes that open the control panel. A browser's command line can be read by every user
// of the computer, so the address the agent opens the panel with carries one of these instead of
// the panel token; the page trades its code once for the token. A code used twice was seen by
// someone else: the second use fails and is logged.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace brevanta {

// A browser that starts slowly still redeems its code in time.
inline constexpr std::chrono::seconds launchCodeLife{120};
// Codes issued and not yet used: a few windows opened in a row.
inline constexpr std::size_t maxLiveLaunchCodes = 8;

class PanelLaunch {
 public:
  explicit PanelLaunch(util::Clock& clock) : clock_(clock) {}

  std::string issue();
  // True once for a code issued within launchCodeLife; the code is spent either way.
  bool redeem(std::string_view code);

 private:
  struct Code {
    std::string value;
    util::Clock::time_point issued;
  };
  util::Clock& clock_;
  std::mutex mu_;
  std::deque<Code> live_;  // oldest first
};

}  // namespace brevanta
