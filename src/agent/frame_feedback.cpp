#include "agent/frame_feedback.h"

#include <algorithm>

namespace brevanta {

namespace {
constexpr std::chrono::milliseconds steadyFrom{130};
constexpr std::chrono::milliseconds slowAbove{220};
constexpr int slowStreak = 3;
constexpr int fastStreak = 24;
constexpr int lowestLevel = 3;
}  // namespace

bool FrameFeedback::ready(util::Clock::time_point now) const {
  return count < maxInFlight || now - pending[static_cast<std::size_t>(count - 1)] > ackGrace;
}

void FrameFeedback::sent(util::Clock::time_point now) {
  if (count == maxInFlight) count = 0;  // forgotten, not shifted
  pending[static_cast<std::size_t>(count++)] = now;
}

void FrameFeedback::confirm(util::Clock::time_point now) {
  if (count == 0) return;
  auto delay = now - pending[0];  // taken to belong to the oldest frame in flight
  pending[0] = pending[1];
  --count;
  if (delay > slowAbove) {
    fast = 0;
    if (++slow == slowStreak) {
      level = std::min(level + 1, lowestLevel);
      slow = 0;
    }
  } else if (delay >= steadyFrom) {
    slow = 0;
    fast = 0;
  } else {
    slow = 0;
    if (++fast == fastStreak) {
      level = std::max(level - 1, 0);
      fast = 0;
    }
  }
}

}  // namespace brevanta
