#pragma once
// The installed program updates itself. The service's update task fetches the signed manifest
// beside the relay, downloads a newer release into the protected update folder, checks it, and,
// with the service's reservation, swaps it for the running program, keeping the previous one, and
// starts the previous one as a watchdog. The new version confirms itself once healthy, or puts the
// previous one back; so does the watchdog when the new one never confirms. A version put back is
// refused from then on.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "agent/install.h"
#include "agent/service.h"
#include "net/http_fetch.h"
#include "platform/installation.h"
#include "platform/sessions.h"
#include "update/manifest.h"
#include "update/pending.h"
#include "util/clock.h"

namespace brevanta {

inline constexpr std::int64_t maxReleaseSize = 64 << 20;
inline constexpr std::size_t maxManifestBytes = 16384;
inline constexpr std::chrono::milliseconds updateRequestLimit{300000};
// When the update task checks: a few minutes after the service starts, then every six to seven hours.
inline constexpr std::chrono::seconds firstCheckWait{120}, firstCheckSpread{300};
inline constexpr std::chrono::seconds checkInterval{21600}, checkSpread{3600};
// While the helper holds an update back: how often the task looks whether the person has gone.
inline constexpr std::chrono::seconds helperRetest{60};
inline constexpr std::chrono::seconds afterUserLeft{1};
// The new version's own rollback gives it a minute more than the watchdog.
inline constexpr std::chrono::seconds selfRollbackDelay{60};
// A record naming another version than the running one is dropped after this long.
inline constexpr std::chrono::seconds stalePending{720};
inline constexpr std::chrono::seconds watchdogPoll{5};
inline constexpr int rollbackRenameAttempts = 20;
inline constexpr std::chrono::milliseconds rollbackRenameGap{500};

// The check's answer when the service refuses the reservation because the helper runs.
extern const util::Error errHelperActive;

struct UpdateParts {
  platform::SystemInfo& sys;
  platform::Installation& host;
  platform::Sessions& sessions;
  Installer& installer;
  util::Clock& clock;
  net::HttpFetch& http;
  std::string appVersion;
  std::string defaultRelay;  // the relay built in: the update service sits beside it
  std::string publicKey;     // the publisher's update-signing key
  // A whole number of seconds from 0 to below `n`, for the spread of the schedule.
  std::function<std::int64_t(std::int64_t n)> random;
};

class Updater {
 public:
  explicit Updater(UpdateParts parts) : p_(std::move(parts)) {}

  // The built-in relay's address as https, ending in "/update/"; manifests and releases live there.
  std::string updateBase() const;
  // "windows.json" or "linux.json", under the update base.
  std::string manifestName() const;
  std::string pendingPath() const;
  std::string refusedPath() const;
  std::string downloadPath() const;
  std::string previousExe() const;  // the installed program + ".old"
  std::string failedExe() const;    // the installed program + ".falhou"

  // The pending record, when it can be read and names the version it installed.
  std::optional<update::Pending> readPending() const;
  util::Error writePending(const update::Pending& p) const;
  // The version a rollback refused; empty when none.
  std::string refusedVersion() const;

  struct CheckResult {
    bool installed = false;
    util::Error error;
  };
  // One check; `reserve` asks the service for the reservation just before the program is touched.
  // A requested `stop` ends a transfer in progress, so that the service's end never waits for it.
  CheckResult checkUpdate(const std::function<bool()>& reserve, std::stop_token stop = {});
  // The update task of the service, until `stop` or an installed version (then `events.restart()`).
  void updateLoop(ServiceEvents& events, std::stop_token stop);

  // On every service tick: confirms the running version once `healthy`, or puts the previous one
  // back when it stays unhealthy too long (true: the service must restart).
  bool confirmUpdate(const std::function<bool()>& healthy);
  bool selfRollback(const update::Pending& p);
  // The "--update-watchdog" role, run by the previous program after a swap.
  void runWatchdog();
  void rollback(const update::Pending& p);

 private:
  util::Error swapIn(const update::Manifest& m, const std::function<bool()>& reserve);
  // The previous program, on its own, watching whether the new one confirms itself.
  util::Error startWatchdog(const std::string& previous);
  void removeFile(const std::string& path) const;

  UpdateParts p_;
};

}  // namespace brevanta
