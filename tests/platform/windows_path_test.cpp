/*
 * Checks two Windows path helpers: installLayoutFrom, which builds the install folder, the
 * executable path and the machine data folder from two base folders, and cleanPath, which
 * normalizes a path string; every check compares exact strings.
 */
#include "platform/win/windows_path.h"

#include <gtest/gtest.h>

namespace {

using platform::win::cleanPath;

TEST(WindowsPath, InstallationFoldersFollowTheEnvironment) {
  auto fromEnv = platform::win::installLayoutFrom("D:\\Apps", "E:\\Data\\");
  EXPECT_EQ(fromEnv.installDir, "D:\\Apps\\Brevanta Remote");
  EXPECT_EQ(fromEnv.installedExe, "D:\\Apps\\Brevanta Remote\\Brevanta Remote.exe");
  EXPECT_EQ(fromEnv.machineDataDir, "E:\\Data\\Brevanta Remote");

  // With both bases empty, the layout falls back to the Program Files and ProgramData folders on
  // C:.
  auto defaults = platform::win::installLayoutFrom("", "");
  EXPECT_EQ(defaults.installDir, "C:\\Program Files\\Brevanta Remote");
  EXPECT_EQ(defaults.installedExe, "C:\\Program Files\\Brevanta Remote\\Brevanta Remote.exe");
  EXPECT_EQ(defaults.machineDataDir, "C:\\ProgramData\\Brevanta Remote");
}

TEST(WindowsPath, CleaningTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A ".." at a drive root is dropped ("C:\\..\\a" gives "C:\\a"). In a relative path with nothing
  // left to cancel, it is kept ("a\\..\\..\\b" gives "..\\b"). An empty input gives ".".
  const Case cases[] = {
      {"C:\\Program Files\\\\Brevanta Remote\\Brevanta Remote.exe",
       "C:\\Program Files\\Brevanta Remote\\Brevanta Remote.exe"},
      {"C:/Program Files/./Brevanta Remote/", "C:\\Program Files\\Brevanta Remote"},
      {"C:\\a\\b\\..\\c", "C:\\a\\c"},
      {"C:\\..\\a", "C:\\a"},
      {"a\\..\\..\\b", "..\\b"},
      {"C:\\", "C:\\"},
      {"\\\\server\\share\\x\\\\y", "\\\\server\\share\\x\\y"},
      {"", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

}  // namespace
