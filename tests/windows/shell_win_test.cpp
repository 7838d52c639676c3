// Opening the panel in Edge: the three folders Edge may be installed in, looked at in turn, and
// the command line the chosen copy receives.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <vector>

#include "platform/shell.h"
#include "support/temp_dir.h"
#include "windows/helper_programs.h"
#include "windows/scoped_variable.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

using testing_support::recordedLines;
using testing_support::recorderExe;
using testing_support::ScopedVariable;

// In each case only the listed folders hold a copy of Edge, and the three environment variables
// point every candidate root into the temporary folder. The expected choice is the first copy
// present, looked for in the order Program Files (x86), Program Files, LocalAppData.
TEST(WinShell, EdgeIsLookedForInItsThreeFoldersInTurn) {
  // The query's "&" and the fragment's "#" check that the address reaches Edge unchanged on its
  // command line.
  const std::string url = "http://127.0.0.1:8765/?a=1&b=two#c=Zx9";
  struct Case {
    std::vector<const char*> installed;  // the folders holding a copy of Edge
    const char* chosen;
  };
  const Case cases[] = {
      {{"Program Files (x86)", "Program Files", "Local"}, "Program Files (x86)"},
      {{"Program Files", "Local"}, "Program Files"},
      {{"Local"}, "Local"},
  };
  for (const Case& c : cases) {
    TempDir d;
    ScopedVariable x86(L"ProgramFiles(x86)", (d.path() / "Program Files (x86)").wstring());
    ScopedVariable programFiles(L"ProgramFiles", (d.path() / "Program Files").wstring());
    // LocalAppData is given with a trailing backslash, so the lookup has to cope with one.
    ScopedVariable local(L"LocalAppData", (d.path() / "Local").wstring() + L"\\");
    ScopedVariable record(L"BREVANTA_ARGS_FILE", (d.path() / "args.txt").wstring());
    for (const char* folder : c.installed) {
      fs::path app = d.path() / folder / "Microsoft" / "Edge" / "Application";
      fs::create_directories(app);
      fs::copy_file(recorderExe(), app / "msedge.exe");
    }
    platform::openBrowser(url);
    std::vector<std::string> lines = recordedLines(d.path() / "args.txt");
    // The recorder writes one line for the program path and one for each of the three arguments.
    ASSERT_EQ(lines.size(), 4u) << c.chosen;
    EXPECT_EQ(fs::path(lines[0]), d.path() / c.chosen / "Microsoft" / "Edge" / "Application" / "msedge.exe");
    EXPECT_EQ(lines[1], "--app=" + url);
    EXPECT_EQ(lines[2], "--window-size=400,640");
    EXPECT_EQ(lines[3], "--no-first-run");
  }
}

}  // namespace
