#pragma once
// Test processes that need one thing of the machine to themselves (an X display, a fixed port)
// take turns through a lock file named after it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testing_support {

class Turn {
 public:
  explicit Turn(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp ? tmp : "/tmp") + "/brevanta-" + name + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~Turn() {
    if (fd_ >= 0) ::close(fd_);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  int fd_ = -1;
};

// The display's focus, pointer and selections belong to the whole server.
class DisplayTurn : public Turn {
 public:
  explicit DisplayTurn(const std::string& display) : Turn("desktop-test-" + display) {}
};

}  // namespace testing_support
