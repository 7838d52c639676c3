#pragma once
// Frame pacing for one viewer: the viewer acknowledges every frame; the delay of each
// acknowledgement moves a four-step quality ladder, and at most two frames may be in flight.
#include <array>
#include <chrono>

#include "util/clock.h"

namespace brevanta {

inline constexpr int maxInFlight = 2;
inline constexpr std::chrono::milliseconds ackGrace{1500};

// Called with the agent's mutex held; no lock of its own.
struct FrameFeedback {
  std::array<util::Clock::time_point, maxInFlight> pending{};
  int count = 0;
  int level = 0;
  int slow = 0;
  int fast = 0;

  // A frame may go: fewer than two in flight, or the newest has waited past ackGrace.
  bool ready(util::Clock::time_point now) const;
  void sent(util::Clock::time_point now);
  void confirm(util::Clock::time_point now);
};

}  // namespace brevanta
