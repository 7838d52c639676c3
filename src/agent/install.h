#pragma once
// How a copy of the program becomes a per-machine installation and how it is removed again:
// administrator rights, the copy into the programs folder, the service with its recovery policy,
// the entry in the list of installed programs, the standalone identity carried over, the one-shot
// panel marker, and the short flows that end in a message box.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/installation.h"
#include "platform/system_info.h"
#include "util/clock.h"
#include "util/error.h"

namespace brevanta {

inline constexpr const char* serviceName = "BrevantaRemote";
inline constexpr const char* serviceDisplayName = "Brevanta Remote";
inline constexpr const char* serviceDescription =
    "Mantém o Brevanta Remote pronto para receber conexões de suporte autorizadas.";
inline constexpr const char* makerSite = "https://brevanta.com/remote";

// The machine identity, the panel marker and the update folder of an installation.
std::string machineIdentityFile(platform::SystemInfo& sys);
std::string panelMarkerFile(platform::SystemInfo& sys);
std::string updateDir(platform::SystemInfo& sys);

// Both files could be read whole and hold the same bytes.
bool sameFile(const std::string& a, const std::string& b);

// The flows run by the program's roles and by the panel's install button.
class Installer {
 public:
  Installer(platform::SystemInfo& sys, platform::Installation& host, util::Clock& clock, std::string appVersion)
      : sys_(sys), host_(host), clock_(clock), appVersion_(std::move(appVersion)) {}

  // This program's own file run with administrator rights and `args`: its exit code, or 1 with
  // the error when it could not be run so.
  std::pair<std::uint32_t, util::Error> runElevated(const std::string& args);
  // `from` copied over `to` through "<to>.novo", moved into place with up to 20 attempts 250 ms
  // apart (a service still stopping may hold the old file).
  util::Error copyFile(const std::string& from, const std::string& to);
  // Asks the service to stop and waits for it, about 10 s at most.
  void stopService();
  // The installation, step by step (administrator only); `from` names a standalone identity to
  // carry over when the machine has none.
  util::Error doInstall(const std::string& from);
  util::Error registerUninstall();
  // The recovery policy applied again; failures ignored.
  void ensureRecovery();
  // The removal (administrator only); every step is tried.
  util::Error doUninstall();
  // The machine data folder made and opened to `user` alone (or to nobody but the system).
  util::Error grantDataDir(const std::optional<platform::FolderUser>& user);
  // The update folder made and closed to everyone but the system; its path.
  util::Result<std::string> prepareUpdateDir();

  // The roles of "--install" and "--uninstall": nothing when neither is set, otherwise the exit
  // code the process ends with.
  std::optional<int> handleInstallFlags(bool install, bool uninstall, const std::string& from);
  // The panel's install button; no error once the elevated installer ended well.
  util::Error requestInstall();
  // An installer build's flow.
  void runInstaller();
  // A standalone copy started beside an installation: a notice, or the offer to update it.
  void alreadyInstalledNotice();

 private:
  std::string installWithIdentityArgs();
  std::string text(const char* key);

  platform::SystemInfo& sys_;
  platform::Installation& host_;
  util::Clock& clock_;
  const std::string appVersion_;
};

}  // namespace brevanta
