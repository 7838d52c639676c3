#pragma once
// A clock that only moves when the code under test sleeps on it.
#include <vector>

#include "util/clock.h"

namespace testing_support {

class FakeClock final : public util::Clock {
 public:
  std::chrono::system_clock::time_point current{std::chrono::sys_days{std::chrono::year{2026} / 12 / 15}};
  std::vector<std::chrono::milliseconds> sleeps;

  std::chrono::system_clock::time_point now() override { return current; }
  void sleepFor(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    current += d;
  }
};

}  // namespace testing_support
