#pragma once
// Where a per-machine installation lives, and whether the running program is that installation.
#include <string>

#include "platform/system_info.h"

namespace brevanta {

std::string installDir(platform::SystemInfo& sys = platform::systemInfo());
std::string installedExe(platform::SystemInfo& sys = platform::systemInfo());
std::string machineDataDir(platform::SystemInfo& sys = platform::systemInfo());

// The running program is the installed executable.
bool runningInstalled(platform::SystemInfo& sys = platform::systemInfo());
// An installed executable exists and the running program is another copy beside it.
bool isInstalled(platform::SystemInfo& sys = platform::systemInfo());

// The installed copy's helper in a user's session opens the panel only when asked to, once: by the
// marker file "mostrar-painel" in the machine data folder. True when the marker was there and is
// now gone.
bool showPanelOnce(platform::SystemInfo& sys = platform::systemInfo());

}  // namespace brevanta
