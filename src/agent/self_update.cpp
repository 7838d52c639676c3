/*
 * Finds, installs, confirms and undoes releases of the installed program, using the pending record
 * on disk as the state shared by the update loop, the new version's confirmUpdate and the old
 * version's runWatchdog, each reading it afresh. checkUpdate fetches the signed manifest,
 * downloads the release into a freshly created file and verifies the file against it. swapIn then
 * takes the service's reservation, writes the pending record, renames the running program aside,
 * moves the download in and starts the previous program as a watchdog. A rollback records the
 * refused version, which later checks pass to ShouldInstall.
 */
#include "agent/self_update.h"

#include <filesystem>
#include <fstream>
#include <future>

#include <fmt/core.h>

#include "agent/locations.h"
#include "platform/files.h"
#include "update/version.h"
#include "util/log.h"
#include "util/paths.h"

namespace brevanta {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// swapIn returns this very object when the reservation is refused, and updateLoop recognises it
// with `is` to wait for the user to leave instead of logging an error.
const util::Error errHelperActive{"atualização adiada enquanto o ajudante está aberto"};

namespace {

// How often a wait for the service's answer looks whether the task is to end.
constexpr auto answerPoll = 50ms;

// An all-blank string becomes empty: the first erase removes everything, then find_last_not_of
// yields npos, whose +1 wraps to 0.
std::string trimmed(std::string s) {
  const char* blank = " \t\r\n";
  s.erase(0, s.find_first_not_of(blank));
  s.erase(s.find_last_not_of(blank) + 1);
  return s;
}

// The error_code overload keeps a filesystem failure from throwing; such a failure reads as
// absent.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(util::fsPath(path), ec);
}

}  // namespace

std::string Updater::updateBase() const {
  std::string base = p_.defaultRelay;
  if (auto at = base.find("wss://"); at != std::string::npos) base.replace(at, 6, "https://");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/update/";
}

std::string Updater::manifestName() const { return std::string(platform::platformName()) + ".json"; }

std::string Updater::pendingPath() const { return util::pathText(util::fsPath(updateDir(p_.sys)) / "pendente.json"); }
std::string Updater::refusedPath() const { return util::pathText(util::fsPath(updateDir(p_.sys)) / "recusada"); }
// The download keeps its ".part" name until swapIn renames it over the installed program.
std::string Updater::downloadPath() const { return util::pathText(util::fsPath(updateDir(p_.sys)) / "update.exe.part"); }
std::string Updater::previousExe() const { return installedExe(p_.sys) + ".old"; }
std::string Updater::failedExe() const { return installedExe(p_.sys) + ".falhou"; }

void Updater::removeFile(const std::string& path) const {
  std::error_code ec;
  fs::remove(util::fsPath(path), ec);
}

// A missing or undecodable record, or one with an empty target version, counts as no pending
// update.
std::optional<update::Pending> Updater::readPending() const {
  auto text = platform::readFile(pendingPath());
  if (!text) return std::nullopt;
  auto p = update::DecodePending(*text);
  if (!p || p->To.empty()) return std::nullopt;
  return *p;
}

// The record is replaced by a rename of a ".tmp" beside it rather than rewritten in place; a
// temporary left by an earlier attempt is removed first.
util::Error Updater::writePending(const update::Pending& p) const {
  const std::string temporary = pendingPath() + ".tmp";
  removeFile(temporary);
  if (util::Error e = platform::writePrivateFile(temporary, update::EncodePending(p))) return e;
  return p_.host.replaceFile(temporary, pendingPath());
}

std::string Updater::refusedVersion() const {
  auto text = platform::readFile(refusedPath());
  // A missing file gives the empty string, which ShouldInstall then receives.
  return text ? trimmed(*text) : std::string();
}

Updater::CheckResult Updater::checkUpdate(const std::function<bool()>& reserve, std::stop_token stop) {
  const std::string base = updateBase();
  // Every exit before prepareUpdateDir leaves the update folder untouched; a pending record, a 404
  // or an unwanted version ends the check with neither error nor install.
  if (!base.starts_with("https://")) return {false, util::Error("servidor sem TLS")};
  if (readPending()) return {};  // an earlier update still awaits its confirmation

  std::string body;
  auto status = p_.http.get(base + manifestName(), updateRequestLimit, maxManifestBytes, [&](std::span<const char> piece) {
    body.append(piece.data(), piece.size());
    return true;
  }, stop);
  if (!status) return {false, status.error()};
  if (*status == 404) return {};  // nothing published
  auto manifest = update::DecodeManifest(body);
  if (!manifest) return {false, manifest.error()};
  if (!manifest->Verify(p_.publicKey)) return {false, util::Error("assinatura do manifesto inválida")};
  if (!update::ShouldInstall(manifest->Version, p_.appVersion, refusedVersion())) return {};
  // The release must sit under this same update base, and its size must lie from 1 byte to 64 MiB
  // (64 << 20).
  if (!manifest->URL.starts_with(base) || manifest->Size < 1 || manifest->Size > maxReleaseSize)
    return {false, util::Error("manifesto fora do padrão")};
  if (auto dir = p_.installer.prepareUpdateDir(); !dir) return {false, dir.error()};

  // The download goes into a file of our own, made anew: one already there is an error.
  {
    auto file = platform::createPrivateFile(downloadPath());
    if (!file) return {false, file.error()};
    util::Error written;
    // The limit passed is one byte above the announced size; Check later compares the file
    // actually written against the manifest.
    auto got = p_.http.get(manifest->URL, updateRequestLimit, static_cast<std::size_t>(manifest->Size) + 1,
                           [&](std::span<const char> piece) {
                             // A short write sets `written` and returns false to end the transfer;
                             // below, `written` is reported in preference to the transfer's own
                             // error.
                             if (std::fwrite(piece.data(), 1, piece.size(), file->get()) == piece.size()) return true;
                             written = util::Error(fmt::format("write {}: falha de escrita", downloadPath()));
                             return false;
                           },
                           stop);
    // The handle is released before the file is re-read or removed.
    file.value().reset();
    if (!got || written) {
      removeFile(downloadPath());
      return {false, written ? written : got.error()};
    }
  }
  util::Error checked;
  {
    // Verified from the file on disk, so what Check passes is exactly what swapIn will move into
    // place; the stream closes with the block.
    std::ifstream in(util::fsPath(downloadPath()), std::ios::binary);
    checked = manifest->Check(update::readerOf(in), p_.publicKey);
  }
  if (checked) {
    removeFile(downloadPath());
    return {false, util::Error("download não confere com o manifesto: " + checked.text())};
  }
  // swapIn undoes its own renames on failure but leaves the download for the caller to remove.
  if (util::Error e = swapIn(*manifest, reserve)) {
    removeFile(downloadPath());
    return {false, e};
  }
  util::logf("atualizado para {}", manifest->Version);
  return {true, {}};
}

// Each step that fails undoes the ones before it, in reverse order.
util::Error Updater::swapIn(const update::Manifest& m, const std::function<bool()>& reserve) {
  // Asked only after download and check, so the service stays reserved for as short a time as
  // possible.
  if (!reserve()) return errHelperActive;
  const std::string exe = installedExe(p_.sys), previous = previousExe(), download = downloadPath();
  std::error_code ec;
  // A missing .old is no error: remove then returns false with an empty error code.
  if (!fs::remove(util::fsPath(previous), ec) && ec) return util::Error(fmt::format("remove {}: {}", previous, ec.message()));
  // Written before any rename, with the running and the new version, the wall time and an
  // unconfirmed state, so the watchdog and the new version both find a swap in progress.
  if (util::Error e = writePending({p_.appVersion, m.Version, p_.clock.wallNow(), false})) return e;
  if (util::Error e = p_.host.replaceFile(exe, previous)) {
    removeFile(pendingPath());
    return e;
  }
  // If the download cannot take the program's name, .old is moved back before the record goes.
  if (util::Error e = p_.host.replaceFile(download, exe)) {
    (void)p_.host.replaceFile(previous, exe);
    removeFile(pendingPath());
    return e;
  }
  util::Error e = p_.host.inheritFromParent(exe);
  if (!e) e = startWatchdog(previous);
  // From here every failure reverses both renames, newest first: the new program back to the
  // download name, then .old back to the program.
  if (e) {
    (void)p_.host.replaceFile(exe, download);
    (void)p_.host.replaceFile(previous, exe);
    removeFile(pendingPath());
    return util::Error("troca do exe: " + e.text());
  }
  return {};
}

util::Error Updater::startWatchdog(const std::string& previous) {
  // The previous program is started detached, so it keeps running on its own while the service
  // restarts.
  return p_.host.startDetached(previous, "--update-watchdog");
}

void Updater::updateLoop(ServiceEvents& events, std::stop_token stop) {
  // .old is kept only while a pending record may still need it for a rollback.
  if (!readPending()) removeFile(previousExe());
  removeFile(failedExe());
  // A download an ended process left behind: nothing else uses the update folder at this point.
  removeFile(downloadPath());
  auto wait = [&](std::chrono::seconds d) { return p_.clock.sleepFor(d, stop); };
  // The first check comes 120 s plus a random 0 to 299 s after start; a stop requested during any
  // wait ends the loop.
  if (!wait(firstCheckWait + std::chrono::seconds(p_.random(firstCheckSpread.count())))) return;
  for (;;) {
    bool reserved = false;
    // Polls every 50 ms so a stop is noticed even before the service takes the request; `reserved`
    // remembers a grant so it can be given back.
    auto reserve = [&] {
      std::future<bool> answer = events.reserve();
      while (answer.wait_for(answerPoll) != std::future_status::ready)
        if (stop.stop_requested()) return false;
      reserved = answer.get();
      return reserved;
    };
    CheckResult r = checkUpdate(reserve, stop);
    // Without this release the service would stay in its installing state and skip every tick;
    // after an install the restart ends that state instead.
    if (reserved && !r.installed) events.release();
    // While the helper runs, the loop waits a minute at a time until no user session remains, then
    // one second more, and checks again at once rather than after the long interval.
    if (r.error.is(errHelperActive)) {
      do {
        if (!wait(helperRetest)) return;
      } while (p_.sessions.userSession());
      if (!wait(afterUserLeft)) return;
      continue;
    }
    if (r.error) {
      util::logf("atualização: {}", r.error.text());
    } else if (r.installed) {
      events.restart();  // the service ends and comes back from the new program
      return;
    }
    // Failed or empty checks alike wait 6 hours plus a random 0 to 3599 s.
    if (!wait(checkInterval + std::chrono::seconds(p_.random(checkSpread.count())))) return;
  }
}

// Only selfRollback can make this return true; a confirmation never asks for a restart.
bool Updater::confirmUpdate(const std::function<bool()>& healthy) {
  std::optional<update::Pending> p = readPending();
  if (!p) return false;
  if (p->To != p_.appVersion) {
    // A record for another version is left for 720 s, then deleted.
    if (p_.clock.wallNow() - p->At > stalePending) removeFile(pendingPath());
    return false;
  }
  if (!p->Healthy) {
    if (!healthy()) {
      // Passing the time 60 s back means the deadline the watchdog applies is reached here a
      // minute later.
      if (p->NeedsRollback(p_.clock.wallNow() - selfRollbackDelay)) return selfRollback(*p);
      return false;
    }
    p->Healthy = true;
    if (writePending(*p)) return false;  // tried again at the next tick
    util::logf("versão {} confirmada", p_.appVersion);
  }
  // The watchdog may still run from the previous program: its removal waits for the next tick.
  std::error_code ec;
  // A failed removal keeps the record, so the next tick tries again; removing the record also ends
  // the watchdog's loop.
  if (!fs::remove(util::fsPath(previousExe()), ec) && ec) return false;
  removeFile(pendingPath());
  return false;
}

// The running program goes to .falhou, then .old takes its name; if that second move fails the
// first is undone and the record stays for the next tick.
bool Updater::selfRollback(const update::Pending& p) {
  const std::string exe = installedExe(p_.sys);
  if (!exists(previousExe())) {
    removeFile(pendingPath());  // nothing to go back to
    return false;
  }
  removeFile(failedExe());
  if (p_.host.replaceFile(exe, failedExe())) return false;
  if (p_.host.replaceFile(previousExe(), exe)) {
    (void)p_.host.replaceFile(failedExe(), exe);
    return false;
  }
  (void)platform::writePrivateFile(refusedPath(), p.To);
  removeFile(pendingPath());
  util::logf("versão {} sem saúde no prazo; voltando para {}", p.To, p.From);
  // True tells the service to restart into the program now in place.
  return true;
}

void Updater::runWatchdog() {
  for (;;) {
    // Checks the record every 5 s for as long as it stays unconfirmed.
    p_.clock.sleepFor(watchdogPoll);
    std::optional<update::Pending> p = readPending();
    if (!p || p->Healthy) return;  // confirmed, or already put back
    // Given the present time, unlike confirmUpdate, so the watchdog acts before the new version
    // would.
    if (p->NeedsRollback(p_.clock.wallNow())) {
      rollback(*p);
      return;
    }
  }
}

void Updater::rollback(const update::Pending& p) {
  const std::string exe = installedExe(p_.sys);
  if (!exists(previousExe())) return;
  // Without a reachable service manager or an existing service nothing is touched; past this point
  // the service is stopped and always started again, whatever the renames did.
  if (p_.host.connectServices() || p_.host.serviceState(serviceName) == platform::ServiceState::absent) return;
  p_.installer.stopService();
  removeFile(failedExe());
  bool moved = false;
  // Up to 20 attempts 500 ms apart, about 10 s, for the program file to become movable.
  for (int attempt = 0; attempt < rollbackRenameAttempts && !moved; ++attempt) {
    moved = !p_.host.replaceFile(exe, failedExe());
    if (!moved) p_.clock.sleepFor(rollbackRenameGap);  // the stopping service may still hold it
  }
  // If .old cannot take the program's name, the program comes back from .falhou and the rollback
  // counts as not done, so the refused version and the record stay as they were.
  if (moved && p_.host.replaceFile(previousExe(), exe)) {
    (void)p_.host.replaceFile(failedExe(), exe);
    moved = false;
  }
  if (moved) {
    (void)platform::writePrivateFile(refusedPath(), p.To);
    removeFile(pendingPath());
    util::logf("versão {} não subiu; voltou para {}", p.To, p.From);
  }
  (void)p_.host.startService(serviceName);
}

}  // namespace brevanta
