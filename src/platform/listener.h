#pragma once
// The panel's listener socket options: the address must be this program's alone, so that a second
// copy fails to listen on it and falls back to a free port. Windows lets another socket bind an
// address in use unless asked for exclusive use; Linux refuses anyway, and is only asked to let a
// restarted agent take its port back while old connections linger.
#include <cstdint>

namespace platform {

// `socket` is the native handle of an open listener not yet bound; false when an option was refused.
bool setListenerOptions(std::uintptr_t socket);

}  // namespace platform
