/*
 * Runs the service's event loop and the session helper's supervision. Other threads hand requests
 * in through ServiceEvents, a mutex-guarded queue woken by a condition variable, and execute takes
 * them out one at a time. Between events the loop ticks every 3 s, relaunching the helper after a
 * backoff and letting confirmUpdate judge a fresh version. A granted reservation pauses those
 * ticks until release or a restart.
 */
#include "agent/service.h"

#include <thread>

#include "agent/locations.h"
#include "util/log.h"

namespace brevanta {

void ServiceEvents::push(Event e) {
  {
    std::lock_guard g(mu_);
    queue_.push_back(std::move(e));
  }
  // Notifying after the lock is dropped lets the woken waiter take the mutex at once.
  cv_.notify_all();
}

void ServiceEvents::control(ServiceControl c) { push(Event{Event::control, c, nullptr}); }

// The check and the push take the lock separately; the check only keeps a queued restart from
// being doubled.
void ServiceEvents::restart() {
  {
    std::lock_guard g(mu_);
    for (const Event& e : queue_)
      if (e.kind == Event::restart) return;
  }
  push(Event{Event::restart, ServiceControl::other, nullptr});
}

std::future<bool> ServiceEvents::reserve() {
  // Shared with the queued event, the promise lives until execute sets the answer, while the
  // caller already holds the future.
  auto reply = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = reply->get_future();
  push({Event::reserve, ServiceControl::other, std::move(reply)});
  return answer;
}

void ServiceEvents::release() { push(Event{Event::release, ServiceControl::other, nullptr}); }

std::optional<ServiceEvents::Event> ServiceEvents::next(util::Clock& clock, util::Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  // Rounded up to whole milliseconds, so a deadline 0.4 ms away still waits 1 ms; once it has
  // passed, a queued event is still returned without waiting.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.now());
  if (queue_.empty() && left.count() > 0) clock.waitFor(cv_, lock, left, {}, [&] { return !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  Event e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

void ServiceHost::begin() {
  p_.installer.ensureRecovery();
  (void)p_.installer.registerUninstall();  // keeps the listed version that of the running program
  // A failure is logged and startup goes on.
  if (util::Error e = p_.installer.grantDataDir(std::nullopt)) util::logf("permissão da pasta de dados: {}", e.text());
  started_ = p_.clock.now();
  superviseHelper();
}

void ServiceHost::stopHelper() {
  if (!helper_) return;
  helper_->terminate();
  helper_.reset();
}

util::Error ServiceHost::launchHelper(platform::SessionId session) {
  auto user = p_.sessions.sessionUser(session);
  if (!user) return user.error();
  // The helper keeps the identity in the machine data folder: its user may read and write it.
  if (util::Error e = p_.installer.grantDataDir(*user)) util::logf("permissão da pasta de dados: {}", e.text());
  auto started = p_.sessions.startHelper(session, installedExe(p_.sys), "--session", installDir(p_.sys));
  if (!started) return started.error();
  helper_ = std::move(*started);
  helperSince_ = p_.clock.now();
  return {};
}

// No interactive session means no helper; a session change stops the old one first, and a dead one
// is relaunched only after the 5 s backoff its last failed launch set.
void ServiceHost::superviseHelper() {
  std::optional<platform::SessionId> session = p_.sessions.userSession();
  if (!session) {
    stopHelper();
    return;
  }
  if (*session != session_) {
    stopHelper();  // another user's session is the interactive one now
    session_ = *session;
  }
  if (helperAlive()) return;
  if (p_.clock.now() < backoffUntil_) return;
  helper_.reset();  // one that has ended
  if (launchHelper(*session)) backoffUntil_ = p_.clock.now() + helperBackoff;
}

// False for the first 60 s; after that, with nobody logged on the service alone counts, and with a
// user the helper must be alive and have run more than 20 s.
bool ServiceHost::healthy() {
  const auto now = p_.clock.now();
  if (now - started_ < healthGrace) return false;
  if (!p_.sessions.userSession()) return true;
  return helperAlive() && now - helperSince_ > helperSettled;
}

bool ServiceHost::reserve() {
  // A grant sets installing_, which makes tick skip supervision so no helper is launched while the
  // program is replaced.
  installing_ = !helperAlive();
  return installing_;
}

std::optional<ServiceExit> ServiceHost::tick() {
  if (installing_) return std::nullopt;  // the program is being replaced
  superviseHelper();
  if (p_.confirmUpdate && p_.confirmUpdate([this] { return healthy(); })) {
    stopHelper();
    return ServiceExit{true, restartExitCode};  // back into the previous version
  }
  return std::nullopt;
}

ServiceExit ServiceHost::execute(ServiceEvents& events, const std::function<void(ServiceStatus)>& report) {
  ServiceStatus status = ServiceStatus::startPending;
  auto tell = [&](ServiceStatus s) {
    status = s;
    report(s);
  };
  tell(ServiceStatus::startPending);
  tell(ServiceStatus::running);
  util::Clock::time_point nextTick = p_.clock.now() + serviceTick;
  begin();
  std::jthread updates;
  // When execute returns, the jthread's destructor requests stop and joins, so updateLoop must
  // honour its stop token.
  if (p_.updateLoop) updates = std::jthread([&](std::stop_token stop) { p_.updateLoop(events, stop); });

  auto end = [&](ServiceExit exit) {
    tell(ServiceStatus::stopPending);
    stopHelper();
    return exit;
  };
  for (;;) {
    std::optional<ServiceEvents::Event> e = events.next(p_.clock, nextTick);
    if (!e) {
      // The deadline moves by a fixed step, so events between ticks do not shift the rhythm.
      nextTick += serviceTick;
      if (auto exit = tick()) return end(*exit);
      continue;
    }
    switch (e->kind) {
      case ServiceEvents::Event::control:
        if (e->request == ServiceControl::stop || e->request == ServiceControl::shutdown) return end({false, 0});
        if (e->request == ServiceControl::interrogate) report(status);
        break;
      case ServiceEvents::Event::restart:
        return end({true, restartExitCode});  // started again from the newly installed program
      case ServiceEvents::Event::release:
        release();
        break;
      case ServiceEvents::Event::reserve:
        // Answers the waiting updateLoop through the promise its future was taken from.
        e->reply->set_value(reserve());
        break;
    }
  }
}

}  // namespace brevanta
