#pragma once
// Windows path text as the installation rules see it: cleaning and joining, without asking the
// system anything (so these rules are also checked on other systems).
#include <string>

#include "platform/system_info.h"

namespace platform::win {

// Separators unified to "\", redundant separators and "." elements removed, ".." resolved where
// it can be; the volume ("C:", "\\server\share") is kept.
std::string cleanPath(const std::string& path);
std::string joinPath(const std::string& dir, const std::string& name);

// The installation folders from the "ProgramFiles" and "ProgramData" values (empty when unset).
InstallLayout installLayoutFrom(const std::string& programFiles, const std::string& programData);

}  // namespace platform::win
