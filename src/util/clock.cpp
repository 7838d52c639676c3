#include "util/clock.h"

#include <thread>

namespace util {

namespace {
class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  void sleepFor(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

Clock& realClock() {
  static RealClock clock;
  return clock;
}

}  // namespace util
