#pragma once
// A Windows error code as the agent's error: the system's own text for it.
#include <windows.h>

#include <string>

#include "util/error.h"

namespace platform::win {

util::Error systemError(DWORD code);
// The calling thread's last error.
inline util::Error lastSystemError() { return systemError(GetLastError()); }

}  // namespace platform::win
