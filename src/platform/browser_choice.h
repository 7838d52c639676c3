#pragma once
// Which browser opens the panel, and how: a small app window of a Chromium-family browser when one
// starts, otherwise the default browser. The choice asks the system only through Launcher, so it
// is the same code, and checked, on every platform; each backend answers with its own calls.
#include <string>
#include <vector>

namespace platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual std::string environment(const std::string& name) = 0;  // empty when unset
  virtual bool fileExists(const std::string& path) = 0;
  // Starts `program` with exactly `args` and does not wait for it; `program` is a full path, or on
  // Linux a name looked for on the search path. False when it could not be started.
  virtual bool start(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The arguments of the panel's app window.
std::vector<std::string> appWindowArgs(const std::string& url);

// The default handler through rundll32, by its full path in `systemDir` (the Windows system
// folder; nothing is started when it is empty).
bool openDefaultHandlerWindows(const std::string& url, const std::string& systemDir, Launcher& system);
// The default handler through xdg-open.
bool openDefaultHandlerLinux(const std::string& url, Launcher& system);

// Edge from the first of the folders ProgramFiles(x86), ProgramFiles and LocalAppData that holds
// it and where it starts; else the default handler.
void openBrowserWindows(const std::string& url, const std::string& systemDir, Launcher& system);

// The first of chromium, google-chrome and microsoft-edge that starts; else the default handler.
void openBrowserLinux(const std::string& url, Launcher& system);

}  // namespace platform
