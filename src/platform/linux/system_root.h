#pragma once
// The machine's own folders (/opt, /var/lib, /etc, /usr/share, /run), found under the folder
// BREVANTA_TEST_ROOT names when it is set: the installation tests install into a temporary root
// instead of the machine.
#include <cstdlib>
#include <string>

namespace platform::linux_host {

inline std::string systemPath(const std::string& absolute) {
  const char* root = std::getenv("BREVANTA_TEST_ROOT");
  return root && *root ? std::string(root) + absolute : absolute;
}

}  // namespace platform::linux_host
