// A service for the tests of the service calls: reports its states like the program's service,
// runs until the manager asks it to stop, and ends with the service-specific code 3 so that the
// test can read how it ended.
#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "platform/service_control.h"

int main() {
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  platform::ServiceStatus current = platform::ServiceStatus::startPending;
  std::function<void(platform::ServiceStatus)> reporter;
  auto onControl = [&](platform::ServiceControl c) {
    std::lock_guard g(mu);
    if (c == platform::ServiceControl::stop || c == platform::ServiceControl::shutdown) stopping = true;
    if (c == platform::ServiceControl::interrogate && reporter) reporter(current);
    cv.notify_all();
  };
  auto body = [&](const std::function<void(platform::ServiceStatus)>& report) {
    {
      std::lock_guard g(mu);
      reporter = report;
    }
    report(platform::ServiceStatus::startPending);
    report(current = platform::ServiceStatus::running);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return stopping; });
    report(current = platform::ServiceStatus::stopPending);
    return platform::ServiceExit{true, 3};
  };
  return platform::runService("BrevantaProbe", body, onControl) ? 0 : 1;
}
