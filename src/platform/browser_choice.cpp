#include "platform/browser_choice.h"

#include <array>

namespace platform {

std::vector<std::string> appWindowArgs(const std::string& url) {
  return {"--app=" + url, "--window-size=400,640", "--no-first-run"};
}

bool openDefaultHandlerWindows(const std::string& url, const std::string& systemDir, Launcher& system) {
  // By its full path: a bare name is looked for in the program's own folder and the current one
  // first, where a downloaded file of that name could wait.
  return !systemDir.empty() && system.start(systemDir + "\\rundll32.exe", {"url.dll,FileProtocolHandler", url});
}

bool openDefaultHandlerLinux(const std::string& url, Launcher& system) { return system.start("xdg-open", {url}); }

void openBrowserWindows(const std::string& url, const std::string& systemDir, Launcher& system) {
  constexpr std::array folders{"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"};
  for (const char* variable : folders) {
    std::string base = system.environment(variable);
    if (base.empty()) continue;
    if (base.back() == '\\') base.pop_back();
    std::string edge = base + "\\Microsoft\\Edge\\Application\\msedge.exe";
    if (system.fileExists(edge) && system.start(edge, appWindowArgs(url))) return;
  }
  openDefaultHandlerWindows(url, systemDir, system);
}

void openBrowserLinux(const std::string& url, Launcher& system) {
  // The same app window the Windows build opens with Edge.
  constexpr std::array appBrowsers{"chromium", "google-chrome", "microsoft-edge"};
  for (const char* browser : appBrowsers)
    if (system.start(browser, appWindowArgs(url))) return;
  openDefaultHandlerLinux(url, system);
}

}  // namespace platform
