#pragma once
// The installed program as a service: it keeps the machine ready, keeps exactly one session
// helper (the full agent, as the interactive user) running, runs the update task, and confirms or
// rolls back a freshly installed version. It has no window, panel or relay link of its own.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "agent/install.h"
#include "platform/service_control.h"
#include "platform/sessions.h"
#include "util/clock.h"

namespace brevanta {

inline constexpr std::chrono::seconds serviceTick{3};
inline constexpr std::chrono::seconds helperBackoff{5};
// A new version is judged only after the service has run this long...
inline constexpr std::chrono::seconds healthGrace{60};
// ...and, with someone logged on, its helper has run longer than this.
inline constexpr std::chrono::seconds helperSettled{20};
// The exit code that makes the recovery policy start the service again (after an update).
inline constexpr std::uint32_t restartExitCode = 3;

using platform::ServiceControl;
using platform::ServiceExit;
using platform::ServiceStatus;

// What the service waits on besides its tick: the control manager's requests, and the update
// task asking for the reservation, giving it back, or announcing an installed version.
class ServiceEvents {
 public:
  struct Event {
    enum Kind { control, restart, reserve, release } kind;
    ServiceControl request = ServiceControl::other;
    std::shared_ptr<std::promise<bool>> reply;  // the answer to a reservation
  };

  void control(ServiceControl c);
  // Room for one: a second announcement before the first was taken adds nothing.
  void restart();
  // The answer comes once the service has taken the request.
  std::future<bool> reserve();
  void release();

  // The next event, or nothing once `deadline` has come.
  std::optional<Event> next(util::Clock& clock, util::Clock::time_point deadline);

 private:
  void push(Event e);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Event> queue_;
};

struct ServiceParts {
  platform::SystemInfo& sys;
  platform::Sessions& sessions;
  Installer& installer;
  util::Clock& clock;
  // The update task: asks through the events, and ends when its stop is requested.
  std::function<void(ServiceEvents&, std::stop_token)> updateLoop;
  // Confirms a freshly installed version by `healthy`, or puts the previous one back: true then,
  // and the service restarts into it.
  std::function<bool(const std::function<bool()>& healthy)> confirmUpdate;
};

class ServiceHost {
 public:
  explicit ServiceHost(ServiceParts parts) : p_(std::move(parts)) {}
  ~ServiceHost() { stopHelper(); }
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // The whole service: from its start to the exit the control manager is told.
  ServiceExit execute(ServiceEvents& events, const std::function<void(ServiceStatus)>& report);

  // Its steps, one at a time.
  void begin();  // the machine made ready, then the first supervision
  // One tick: supervision and the update's confirmation; an exit when the service must restart.
  std::optional<ServiceExit> tick();
  void superviseHelper();
  bool healthy();
  // The reservation the update task needs to replace the program: granted only without a helper.
  bool reserve();
  void release() { installing_ = false; }
  bool helperAlive() const { return helper_ && helper_->alive(); }
  void stopHelper();

 private:
  util::Error launchHelper(platform::SessionId session);

  ServiceParts p_;
  std::unique_ptr<platform::HelperProcess> helper_;
  platform::SessionId session_ = 0;
  util::Clock::time_point helperSince_{};
  util::Clock::time_point backoffUntil_{};
  util::Clock::time_point started_{};
  bool installing_ = false;
};

}  // namespace brevanta
