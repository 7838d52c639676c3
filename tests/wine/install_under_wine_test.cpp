// brevanta-remote.exe installing itself under Wine: the copy into Program Files, the service the
// control manager starts with "--service", the helper the service starts in the user's session,
// the uninstall entry, and the removal of all of it. Run by scripts/with-wine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/child_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::eventually;

// A Windows program run to its end: its exit code, or nothing after `limit`.
std::optional<int> runToEnd(const std::vector<std::string>& args, std::chrono::seconds limit = 90s) {
  ChildProcess child("/usr/bin/wine", args);
  return child.wait(limit);
}

// What `reg query` prints of a value, or nothing when it is not there.
std::optional<std::string> registryValue(const std::string& key, const std::string& value) {
  ChildProcess reg("/usr/bin/wine", {"reg", "query", key, "/v", value});
  std::optional<std::string> found;
  while (auto line = reg.readLine(30s))
    if (line->find(value) != std::string::npos && line->find("REG_") != std::string::npos) found = *line;
  return reg.wait(30s) == 0 ? found : std::nullopt;
}

TEST(InstallUnderWine, InstallsRunsItsServiceAndHelperAndRemovesItself) {
  const char* prefix = std::getenv("WINEPREFIX");
  ASSERT_NE(prefix, nullptr) << "run under scripts/with-wine";
  const fs::path driveC = fs::path(prefix) / "drive_c";
  const fs::path installed = driveC / "Program Files/Brevanta Remote/Brevanta Remote.exe";
  const fs::path data = driveC / "ProgramData/Brevanta Remote";
  const std::string uninstallKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrevantaRemote";
  const std::string serviceKey = "HKLM\\System\\CurrentControlSet\\Services\\BrevantaRemote";

  EXPECT_EQ(runToEnd({BREVANTA_WINDOWS_EXE, "--service"}), 1) << "not started by the service control manager";
  ASSERT_EQ(runToEnd({BREVANTA_WINDOWS_EXE, "--install"}), 0);
  EXPECT_EQ(testing_support::readAll(installed.string()), testing_support::readAll(BREVANTA_WINDOWS_EXE));
  auto command = registryValue(serviceKey, "ImagePath");
  ASSERT_TRUE(command);
  EXPECT_NE(command->find("\"C:\\Program Files\\Brevanta Remote\\Brevanta Remote.exe\" --service"), std::string::npos)
      << *command;
  auto version = registryValue(uninstallKey, "DisplayVersion");
  ASSERT_TRUE(version);
  EXPECT_NE(version->find(BREVANTA_APP_VERSION), std::string::npos) << *version;

  // The service started the helper in the user's session, which made the machine identity in the
  // data folder its environment names. On Windows that is the service's own; the user environment
  // Wine builds says ProgramData is C:\users\Public, so there the helper's is another.
  const fs::path helperData = driveC / "users/Public/Brevanta Remote";
  EXPECT_TRUE(eventually([&] { return fs::exists(helperData / "identity.json") || fs::exists(data / "identity.json"); },
                         60s))
      << "no helper ran";

  ASSERT_EQ(runToEnd({BREVANTA_WINDOWS_EXE, "--uninstall"}), 0);
  EXPECT_FALSE(registryValue(serviceKey, "ImagePath")) << "the service is gone";
  EXPECT_FALSE(registryValue(uninstallKey, "DisplayVersion")) << "the entry is gone";
  EXPECT_FALSE(fs::exists(data));
  EXPECT_FALSE(fs::exists(installed));
}

}  // namespace
