/*
 * Sets SO_REUSEADDR on a listening socket so its port can be bound again; false when setsockopt
 * fails.
 */
#include "platform/listener.h"

#include <sys/socket.h>

namespace platform {

bool setListenerOptions(std::uintptr_t socket) {
  int on = 1;
  return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

}  // namespace platform
