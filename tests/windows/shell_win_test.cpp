// Opening the panel in Edge: the three folders Edge may be installed in, looked at in turn, and
// the command line the chosen copy receives.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/shell.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

// Sets an environment variable for the test's length, then puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t old[32768];
    DWORD n = GetEnvironmentVariableW(name, old, 32768);
    if (n > 0 && n < 32768) old_ = std::wstring(old, n);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// The recorder's lines, once its file appears; empty after ten seconds.
std::vector<std::string> recordedLines(const fs::path& file) {
  for (int i = 0; i < 500 && !fs::exists(file); ++i) Sleep(20);
  std::istringstream in(testing_support::readAll(file.string()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

fs::path recorderExe() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / BREVANTA_ARGS_RECORDER;
}

TEST(WinShell, EdgeIsLookedForInItsThreeFoldersInTurn) {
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
    ScopedVariable local(L"LocalAppData", (d.path() / "Local").wstring() + L"\\");
    ScopedVariable record(L"BREVANTA_ARGS_FILE", (d.path() / "args.txt").wstring());
    for (const char* folder : c.installed) {
      fs::path app = d.path() / folder / "Microsoft" / "Edge" / "Application";
      fs::create_directories(app);
      fs::copy_file(recorderExe(), app / "msedge.exe");
    }
    platform::openBrowser(url);
    std::vector<std::string> lines = recordedLines(d.path() / "args.txt");
    ASSERT_EQ(lines.size(), 4u) << c.chosen;
    EXPECT_EQ(fs::path(lines[0]), d.path() / c.chosen / "Microsoft" / "Edge" / "Application" / "msedge.exe");
    EXPECT_EQ(lines[1], "--app=" + url);
    EXPECT_EQ(lines[2], "--window-size=400,640");
    EXPECT_EQ(lines[3], "--no-first-run");
  }
}

}  // namespace
