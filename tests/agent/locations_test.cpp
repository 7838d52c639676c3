#include "agent/locations.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_system_info.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

struct Installation {
  TempDir dir;
  platform::FakeSystemInfo sys;
  Installation() {
    sys.layout = {dir / "prog", dir / "prog/brevanta-remote", dir / "data"};
  }
  void install() {
    std::filesystem::create_directories(dir / "prog");
    testing_support::writeAll(sys.layout.installedExe, "exe");
  }
};

TEST(Locations, NoInstallationMeansNotInstalledForAnyCopy) {
  Installation in;
  in.sys.exe = in.sys.layout.installedExe;
  EXPECT_FALSE(brevanta::isInstalled(in.sys));
  in.sys.exe = in.dir / "elsewhere/brevanta-remote";
  EXPECT_FALSE(brevanta::isInstalled(in.sys));
  EXPECT_FALSE(brevanta::runningInstalled(in.sys));
}

TEST(Locations, InstalledCopyAndStandaloneCopyBesideIt) {
  Installation in;
  in.install();
  in.sys.exe = in.sys.layout.installedExe;
  EXPECT_TRUE(brevanta::runningInstalled(in.sys));
  EXPECT_FALSE(brevanta::isInstalled(in.sys));
  in.sys.exe = in.dir / "Downloads/brevanta-remote";
  EXPECT_FALSE(brevanta::runningInstalled(in.sys));
  EXPECT_TRUE(brevanta::isInstalled(in.sys));
}

TEST(Locations, UnknownOwnPathIsNotTheInstalledCopy) {
  Installation in;
  in.install();
  in.sys.exe = std::nullopt;
  EXPECT_FALSE(brevanta::runningInstalled(in.sys));
  EXPECT_TRUE(brevanta::isInstalled(in.sys));
}

}  // namespace
