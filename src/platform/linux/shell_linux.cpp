#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <thread>
#include <vector>

#include "platform/shell.h"

extern char** environ;

namespace platform {

namespace {

// Starts `argv[0]` from the search path; the child is reaped by a thread of its own so that it
// never lingers as a zombie. False when it could not be started.
bool startDetached(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace

void openBrowser(const std::string& url) {
  // The same app window the Windows build opens with Edge.
  constexpr std::array appBrowsers{"chromium", "google-chrome", "microsoft-edge"};
  for (const char* browser : appBrowsers)
    if (startDetached({browser, "--app=" + url, "--window-size=400,640", "--no-first-run"})) return;
  startDetached({"xdg-open", url});
}

}  // namespace platform
