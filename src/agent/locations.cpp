/*
 * Answers installation questions from the platform's install layout and the running executable's
 * path, without caching, so each call asks the platform again.
 */
#include "agent/locations.h"

#include <system_error>

#include "util/paths.h"

namespace brevanta {

std::string installDir(platform::SystemInfo& sys) { return sys.installLayout().installDir; }
std::string installedExe(platform::SystemInfo& sys) { return sys.installLayout().installedExe; }
std::string machineDataDir(platform::SystemInfo& sys) { return sys.installLayout().machineDataDir; }

bool runningInstalled(platform::SystemInfo& sys) {
  auto self = sys.executablePath();
  return self && sys.samePath(*self, installedExe(sys));
}

bool isInstalled(platform::SystemInfo& sys) {
  std::error_code ec;
  auto st = std::filesystem::status(util::fsPath(installedExe(sys)), ec);
  if (ec || !std::filesystem::exists(st)) return false;  // missing, or its information cannot be read
  // An installed executable that is itself the running program does not count, so the installed
  // copy never sees itself as a second copy.
  return !runningInstalled(sys);
}

bool showPanelOnce(platform::SystemInfo& sys) {
  std::error_code ec;
  // remove returns true only when it deleted the file; a missing marker or a failed delete gives
  // false, so each marker opens the panel at most once.
  return std::filesystem::remove(util::fsPath(machineDataDir(sys)) / "mostrar-painel", ec);
}

}  // namespace brevanta
