/*
 * Carries out the install, update and removal flows declared in the header through the
 * platform::Installation host, using the clock to pace retries and polls. doInstall checks for
 * administrator rights and connects to the service manager. It then stops an existing service,
 * copies the running executable into the install folder, prepares the data folder and seeds the
 * machine identity. Finally it creates or updates the service, writes the panel marker and the
 * uninstall entry, and starts the service. doUninstall tries every removal step and ignores their
 * failures, while the public entry points either run these steps directly or start this executable
 * again elevated and turn its exit code into a notice.
 */
#include "agent/install.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/core.h>

#include "agent/identity.h"
#include "agent/lang.h"
#include "agent/locations.h"
#include "platform/files.h"
#include "util/paths.h"

namespace brevanta {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// With renameGap this allows 20 × 250 ms, about 5 s of retries, before copyFile gives up on moving
// the new file into place.
constexpr int renameAttempts = 20;
constexpr auto renameGap = 250ms;
// 40 polls × 250 ms means stopService waits about 10 s for the service to stop, then returns
// either way without reporting anything.
constexpr int stopPolls = 40;
constexpr auto stopPollGap = 250ms;

const char* const needAdminText = "é preciso permissão de administrador";

// `cause` wrapped under `text`, keeping it reachable for callers that test for it.
util::Error wrapped(const std::string& text, const util::Error& cause) {
  // The cause's own text is appended after `text`, so a wrapped error reads as the prefix such as
  // "pasta de dados: " followed by the cause's message.
  return util::Error::wrap(text + cause.text(), cause);
}

util::Error fileError(const std::string& op, const fs::path& path, const std::error_code& ec) {
  return util::Error(fmt::format("{} {}: {}", op, util::pathText(path), ec.message()));
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Gives nothing when the file cannot be opened or a read error occurs; an empty file gives an
// empty string, not nothing.
std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(util::fsPath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

}  // namespace

std::string machineIdentityFile(platform::SystemInfo& sys) {
  return util::pathText(util::fsPath(machineDataDir(sys)) / "identity.json");
}

std::string panelMarkerFile(platform::SystemInfo& sys) {
  return util::pathText(util::fsPath(machineDataDir(sys)) / "mostrar-painel");
}

std::string updateDir(platform::SystemInfo& sys) { return util::pathText(util::fsPath(installDir(sys)) / "atualizacao"); }

bool sameFile(const std::string& a, const std::string& b) {
  // Two unreadable files never count as the same, since both reads must succeed before the bytes
  // are compared.
  auto x = readWhole(a), y = readWhole(b);
  return x && y && *x == *y;
}

std::string Installer::text(const char* key) { return nativeText(key, sys_); }

std::pair<std::uint32_t, util::Error> Installer::runElevated(const std::string& args) {
  auto self = sys_.executablePath();
  if (!self) return {1, util::Error("caminho do programa indisponível")};
  auto code = host_.runElevated(*self, args);
  if (!code) return {1, util::Error(fmt::format("permissão de administrador negada: {}", code.error().text()))};
  return {*code, {}};
}

util::Error Installer::copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(util::fsPath(from), std::ios::binary);
  if (!in) return util::Error(fmt::format("open {}: não foi possível ler", from));
  // Writing to a sibling first leaves `to` untouched if the copy fails partway; only
  // host_.replaceFile puts the new bytes in place.
  const std::string temporary = to + ".novo";
  {
    std::ofstream out(util::fsPath(temporary), std::ios::binary | std::ios::trunc);
    if (!out) return util::Error(fmt::format("open {}: não foi possível criar", temporary));
    out << in.rdbuf();
    // The stream state is checked before close and again after, since close can fail while
    // flushing the last bytes; a failed copy removes the partial sibling.
    bool copied = !in.bad() && out.good();
    out.close();
    if (!copied || out.fail()) {
      std::error_code ec;
      fs::remove(util::fsPath(temporary), ec);
      return util::Error(fmt::format("copiar {}: falha de escrita", temporary));
    }
  }
  // A default error means success; after the last failed attempt, that attempt's error is returned
  // once the leftover sibling is removed.
  util::Error last;
  for (int attempt = 0; attempt < renameAttempts; ++attempt) {
    last = host_.replaceFile(temporary, to);
    if (!last) return {};
    clock_.sleepFor(renameGap);
  }
  std::error_code ec;
  fs::remove(util::fsPath(temporary), ec);
  return last;
}

void Installer::stopService() {
  platform::ServiceState s = host_.serviceState(serviceName);
  // An absent or already stopped service gets no stop request at all.
  if (s == platform::ServiceState::absent || s == platform::ServiceState::stopped) return;
  host_.sendStop(serviceName);
  for (int poll = 0; poll < stopPolls; ++poll) {
    s = host_.serviceState(serviceName);
    if (s == platform::ServiceState::absent || s == platform::ServiceState::stopped) return;
    clock_.sleepFor(stopPollGap);
  }
}

util::Error Installer::grantDataDir(const std::optional<platform::FolderUser>& user) {
  std::error_code ec;
  fs::path dir = util::fsPath(machineDataDir(sys_));
  // create_directories also succeeds on an existing folder, so this fails only when the folder
  // cannot be made; the access rules are applied again on every call.
  fs::create_directories(dir, ec);
  if (ec) return fileError("mkdir", dir, ec);
  return host_.restrictDataFolder(util::pathText(dir), user);
}

util::Result<std::string> Installer::prepareUpdateDir() {
  std::error_code ec;
  fs::path dir = util::fsPath(updateDir(sys_));
  fs::create_directories(dir, ec);
  if (ec) return fileError("mkdir", dir, ec);
  // A failure to restrict the folder is returned instead of the path, so a caller never receives
  // an update folder whose access was not set.
  if (util::Error e = host_.restrictUpdateFolder(util::pathText(dir))) return e;
  return util::pathText(dir);
}

util::Error Installer::doInstall(const std::string& from) {
  if (!host_.elevated()) return util::Error(needAdminText);
  auto self = sys_.executablePath();
  if (!self) return util::Error("caminho do programa indisponível");
  if (util::Error e = host_.connectServices()) return wrapped("Gerenciador de Serviços: ", e);
  // Read before any change: it later chooses between updating and creating the service, and only
  // an existing service is stopped first.
  const bool existed = host_.serviceState(serviceName) != platform::ServiceState::absent;
  if (existed) stopService();

  std::error_code ec;
  const fs::path dir = util::fsPath(installDir(sys_));
  fs::create_directories(dir, ec);
  if (ec) return fileError("mkdir", dir, ec);
  const std::string exe = installedExe(sys_);
  // When the installed executable itself runs the install, it is not copied over itself.
  if (!sys_.samePath(*self, exe)) {
    util::Error e = copyFile(*self, exe);
    // A file the copy made anew: it takes its folder's access rules, which on Linux let it run.
    if (!e) e = host_.inheritFromParent(exe);
    if (e) return wrapped(fmt::format("copiar para {}: ", installDir(sys_)), e);
  }
  if (util::Error e = grantDataDir(std::nullopt)) return wrapped("pasta de dados: ", e);

  // A machine identity is never replaced: the standalone one only fills an empty place.
  const std::string identity = machineIdentityFile(sys_);
  // A failed existence check also yields false, so the identity is then written; a failed read of
  // `from` or a failed write is ignored.
  if (!from.empty() && !fs::exists(util::fsPath(identity), ec))
    if (auto data = readWhole(from)) (void)platform::writePrivateFile(identity, *data);

  // The service runs the installed copy, not the running one, with the single argument
  // "--service".
  const platform::ServiceDefinition definition{serviceName, serviceDisplayName, serviceDescription, exe, "--service"};
  if (existed) {
    if (util::Error e = host_.updateService(definition)) return e;
  } else if (util::Error e = host_.createService(definition)) {
    return wrapped("criar serviço: ", e);
  }
  // Failures in the recovery policy do not stop the install, unlike a failure of the uninstall
  // entry below.
  ensureRecovery();
  // An empty file whose presence alone is the marker that showPanelOnce later removes; a failure
  // to create it is not reported.
  std::ofstream(util::fsPath(panelMarkerFile(sys_)), std::ios::binary | std::ios::trunc);
  if (util::Error e = registerUninstall()) return wrapped("registro de desinstalação: ", e);
  return host_.startService(serviceName);
}

void Installer::ensureRecovery() {
  (void)host_.setRecoveryActions(serviceName);
  (void)host_.setNonCrashFailureActions(serviceName);
}

util::Error Installer::registerUninstall() {
  const std::string exe = installedExe(sys_);
  std::error_code ec;
  auto bytes = fs::file_size(util::fsPath(exe), ec);
  // Size in KiB rounded down, e.g. 1 536 000 bytes gives 1500; 0 when the size cannot be read.
  const auto kib = ec ? std::uint32_t{0} : static_cast<std::uint32_t>(bytes / 1024);
  platform::UninstallEntry entry{{{"DisplayName", serviceDisplayName},
                                  {"Publisher", "Brevanta"},
                                  {"URLInfoAbout", makerSite},
                                  {"DisplayVersion", appVersion_},
                                  {"DisplayIcon", exe},
                                  {"InstallLocation", installDir(sys_)},
                                  {"UninstallString", quoted(exe) + " --uninstall"}},
                                 {{"NoModify", 1}, {"NoRepair", 1}, {"EstimatedSize", kib}}};
  return host_.writeUninstallEntry(entry);
}

util::Error Installer::doUninstall() {
  if (!host_.elevated()) return util::Error(needAdminText);
  // connectServices returns an error that tests false on success, so the service is stopped and
  // deleted only when the manager was reached and the service exists.
  if (!host_.connectServices() && host_.serviceState(serviceName) != platform::ServiceState::absent) {
    stopService();
    (void)host_.deleteService(serviceName);
  }
  (void)host_.deleteUninstallEntry();
  std::error_code ec;
  // Errors from these removals accumulate in ec and are ignored; the loop below clears ec before
  // each check.
  fs::remove_all(util::fsPath(machineDataDir(sys_)), ec);
  fs::remove_all(util::fsPath(updateDir(sys_)), ec);
  const std::string exe = installedExe(sys_);
  fs::remove(util::fsPath(exe + ".old"), ec);
  fs::remove(util::fsPath(exe + ".falhou"), ec);
  // The running uninstaller is normally the installed file itself: Windows lets it go at restart.
  for (const std::string& path : {exe, installDir(sys_)}) {
    ec.clear();
    fs::remove(util::fsPath(path), ec);
    // A path that could not be removed and still exists is scheduled for removal at restart; a
    // failure to schedule is ignored.
    if (ec && fs::exists(util::fsPath(path))) (void)host_.removeAtRestart(path);
  }
  return {};
}

std::optional<int> Installer::handleInstallFlags(bool install, bool uninstall, const std::string& from) {
  if (install) {
    if (util::Error e = doInstall(from)) {
      host_.notify(text("installFail") + e.text(), true);
      return 1;
    }
    return 0;  // the caller that asked for the installation tells the person
  }
  if (!uninstall) return std::nullopt;
  // Not elevated: this executable is started again elevated with --uninstall, its exit code
  // becomes this process's, and only the success notice is shown from here.
  if (!host_.elevated()) {
    auto [code, error] = runElevated("--uninstall");
    if (!error && code == 0) host_.notify(text("removed"), false);
    return static_cast<int>(code);
  }
  if (util::Error e = doUninstall()) {
    host_.notify(text("removeFail") + e.text(), true);
    return 1;
  }
  return 0;
}

// The identity path is quoted so a path containing spaces stays one argument.
std::string Installer::installWithIdentityArgs() { return "--install --from " + quoted(identityPath(sys_)); }

util::Error Installer::requestInstall() {
  auto [code, error] = runElevated(installWithIdentityArgs());
  // A failure to start elevated, such as a refused prompt, is told apart from an installer that
  // ran but exited non-zero.
  if (error) return util::Error("a instalação precisa da permissão de administrador");
  if (code != 0) return util::Error("a instalação não foi concluída");
  return {};
}

void Installer::runInstaller() {
  auto [code, error] = runElevated(installWithIdentityArgs());
  // A non-zero exit gives no notice here, because the elevated run's handleInstallFlags has
  // already shown its failure notice.
  if (error) host_.notify(text("needAdmin"), true);
  else if (code == 0) host_.notify(text("installed"), false);
}

void Installer::alreadyInstalledNotice() {
  auto self = sys_.executablePath();
  // Without its own path, or when its bytes already match the installed file, there is nothing to
  // update and only the notice is shown.
  if (!self || sameFile(*self, installedExe(sys_))) {
    host_.notify(text("alreadyInstalled"), false);
    return;
  }
  if (!host_.askYesNo(text("askUpdate"))) return;
  // No --from is passed, so doInstall carries no standalone identity over.
  auto [code, error] = runElevated("--install");
  if (!error && code == 0) host_.notify(text("updated"), false);
}

}  // namespace brevanta
