/*
 * Opens web addresses on Linux: a launcher that reads the environment, checks files and starts
 * programs from the search path is handed to openBrowserLinux or openDefaultHandlerLinux, which
 * decide what to run.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/browser_choice.h"
#include "platform/shell.h"
#include "platform/system_info.h"

extern char** environ;

namespace platform {

namespace {

class LinuxLauncher final : public Launcher {
 public:
  std::string environment(const std::string& name) override { return systemInfo().environment(name); }

  bool fileExists(const std::string& path) override {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
  }

  // From the search path; the child is reaped by a thread of its own so that it never lingers as a
  // zombie.
  bool start(const std::string& program, const std::vector<std::string>& args) override {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks program up in PATH; a non-zero return means no child exists, so no
    // reaping thread is made.
    if (posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) return false;
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return true;
  }
};

}  // namespace

void openBrowser(const std::string& url) {
  // A new launcher for each call; it keeps no state between calls.
  LinuxLauncher system;
  openBrowserLinux(url, system);
}

bool openDefaultHandler(const std::string& url) {
  LinuxLauncher system;
  return openDefaultHandlerLinux(url, system);
}

}  // namespace platform
