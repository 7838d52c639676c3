#pragma once
// Time as the agent sees it. Long waits go through a Clock so tests can replace it and never
// sleep for real.
#include <chrono>

namespace util {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  virtual void sleepFor(std::chrono::milliseconds d) = 0;
};

Clock& realClock();

}  // namespace util
