/*
 * Checks which programs are started, and in what order, to open the panel in a browser on Windows
 * and Linux. A fake launcher answers environment lookups and file checks from tables, fails the
 * programs it is told to, and records every start. Each case compares that record, and for the
 * default-handler functions their result, with the expected sequence.
 */
#include "platform/browser_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// The panel's launch address as the agent opens it: a single-use code, never the token.
const std::string address = "http://127.0.0.1:47823/#c=Zq3mB8xY2kLp";
// Every app-mode browser launch gets these arguments: an app window on the address, a fixed size,
// and no first-run screens.
const std::vector<std::string> appWindow{"--app=" + address, "--window-size=400,640", "--no-first-run"};

// Defaulted equality lets EXPECT_EQ compare whole start lists.
struct Start {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const Start&) const = default;
};

// Lets gtest print a mismatched start as its program followed by each argument in brackets.
std::ostream& operator<<(std::ostream& out, const Start& s) {
  out << s.program;
  for (const auto& a : s.args) out << " [" << a << "]";
  return out;
}

// A scripted system: its environment, the files that exist, the programs that fail to start, and
// every start asked for, in order.
struct FakeLauncher final : platform::Launcher {
  std::map<std::string, std::string> env;
  std::set<std::string> files;
  std::set<std::string> failing;
  std::vector<Start> starts;

  // An unset name reads as an empty string, which the unset-folder case checks is not taken as a
  // folder.
  std::string environment(const std::string& name) override {
    auto it = env.find(name);
    return it == env.end() ? "" : it->second;
  }
  bool fileExists(const std::string& path) override { return files.contains(path); }
  // A failing start is recorded too, so a case sees every attempt, not just the one that worked.
  bool start(const std::string& program, const std::vector<std::string>& args) override {
    starts.push_back({program, args});
    return !failing.contains(program);
  }
};

// The system folder handed to the Windows functions; rundll32 is started by its full path inside
// it.
constexpr const char* systemDir = "C:\\Windows\\system32";
const Start rundll32{"C:\\Windows\\system32\\rundll32.exe", {"url.dll,FileProtocolHandler", address}};
const std::string x86Edge = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string programEdge = "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string userEdge = "C:\\Users\\ana\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe";

TEST(BrowserChoice, WindowsLooksForEdgeInTheProgramFoldersThenFallsBackToRundll32) {
  const std::map<std::string, std::string> allFolders{{"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                                                      {"ProgramFiles", "C:\\Program Files"},
                                                      {"LocalAppData", "C:\\Users\\ana\\AppData\\Local"}};
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::set<std::string> files;
    std::set<std::string> failing;
    std::vector<Start> starts;
  };
  // The folders are tried in the order ProgramFiles(x86), ProgramFiles, LocalAppData. The first
  // browser that exists and starts ends the search, a failed start moves on to the next, and with
  // none left rundll32 opens the address. In the unset-folder case a file exists at the bare
  // relative path but must not be started, and a final backslash on a folder must not double in
  // the path.
  const Case cases[] = {
      {"only under LocalAppData", allFolders, {userEdge}, {}, {{userEdge, appWindow}}},
      {"in two folders: the first", allFolders, {x86Edge, programEdge}, {}, {{x86Edge, appWindow}}},
      {"a start that fails: the next",
       allFolders,
       {x86Edge, programEdge, userEdge},
       {x86Edge},
       {{x86Edge, appWindow}, {programEdge, appWindow}}},
      {"no Edge: rundll32", allFolders, {}, {}, {rundll32}},
      {"every Edge fails: rundll32",
       allFolders,
       {x86Edge, programEdge, userEdge},
       {x86Edge, programEdge, userEdge},
       {{x86Edge, appWindow}, {programEdge, appWindow}, {userEdge, appWindow}, rundll32}},
      {"unset folders are skipped, not taken as relative paths",
       {{"LocalAppData", "C:\\Users\\ana\\AppData\\Local"}},
       {"\\Microsoft\\Edge\\Application\\msedge.exe", userEdge},
       {},
       {{userEdge, appWindow}}},
      {"a folder with a final backslash", {{"ProgramFiles", "C:\\Program Files\\"}}, {programEdge}, {},
       {{programEdge, appWindow}}},
  };
  for (const Case& c : cases) {
    FakeLauncher system;
    system.env = c.env;
    system.files = c.files;
    system.failing = c.failing;
    platform::openBrowserWindows(address, systemDir, system);
    EXPECT_EQ(system.starts, c.starts) << c.name;
  }
}

TEST(BrowserChoice, WindowsStartsNothingWithoutTheSystemFolder) {
  FakeLauncher system;
  // An empty system folder stops even the browser search, though no browser file exists here
  // anyway.
  platform::openBrowserWindows(address, "", system);
  EXPECT_TRUE(system.starts.empty()) << "rundll32 by a bare name could be a planted file";
}

TEST(BrowserChoice, LinuxTriesTheAppBrowsersInOrderThenXdgOpen) {
  struct Case {
    std::set<std::string> failing;
    std::vector<Start> starts;
  };
  // Each row fails one more browser, and the next in line is tried. When all three fail, xdg-open
  // gets the bare address without the app-window arguments.
  const Case cases[] = {
      {{}, {{"chromium", appWindow}}},
      {{"chromium"}, {{"chromium", appWindow}, {"google-chrome", appWindow}}},
      {{"chromium", "google-chrome"}, {{"chromium", appWindow}, {"google-chrome", appWindow}, {"microsoft-edge", appWindow}}},
      {{"chromium", "google-chrome", "microsoft-edge"},
       {{"chromium", appWindow}, {"google-chrome", appWindow}, {"microsoft-edge", appWindow}, {"xdg-open", {address}}}},
  };
  for (const Case& c : cases) {
    FakeLauncher system;
    system.failing = c.failing;
    platform::openBrowserLinux(address, system);
    EXPECT_EQ(system.starts, c.starts) << c.failing.size() << " failing";
  }
}

TEST(BrowserChoice, TheDefaultHandlerReportsWhetherItStarted) {
  struct Case {
    const char* name;
    bool windows;
    std::string systemFolder;
    std::set<std::string> failing;
    std::vector<Start> starts;
    bool started;
  };
  const Start xdgOpen{"xdg-open", {address}};
  // The default handler starts only the one system program, with no browser search. Its result is
  // whether that start succeeded, and with no system folder it starts nothing and reports false.
  const Case cases[] = {
      {"Windows", true, systemDir, {}, {rundll32}, true},
      {"Windows, rundll32 fails", true, systemDir, {rundll32.program}, {rundll32}, false},
      {"Windows without the system folder", true, "", {}, {}, false},
      {"Linux", false, "", {}, {xdgOpen}, true},
      {"Linux, xdg-open fails", false, "", {"xdg-open"}, {xdgOpen}, false},
  };
  for (const Case& c : cases) {
    FakeLauncher system;
    system.failing = c.failing;
    bool started = c.windows ? platform::openDefaultHandlerWindows(address, c.systemFolder, system)
                             : platform::openDefaultHandlerLinux(address, system);
    EXPECT_EQ(started, c.started) << c.name;
    EXPECT_EQ(system.starts, c.starts) << c.name;
  }
}

}  // namespace
