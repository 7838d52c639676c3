/*
 * Checks how the program tells an installed copy from a standalone one. runningInstalled needs the
 * installed executable to exist and to be the running path. isInstalled means the executable
 * exists and the running copy is another or unknown. showPanelOnce consumes a marker file.
 */
#include "agent/locations.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_system_info.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

// The layout places the program, its executable and the machine data folder in a temporary
// directory, and install() writes the executable.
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

// With no known own path, the running copy is taken as standalone.
TEST(Locations, UnknownOwnPathIsNotTheInstalledCopy) {
  Installation in;
  in.install();
  in.sys.exe = std::nullopt;
  EXPECT_FALSE(brevanta::runningInstalled(in.sys));
  EXPECT_TRUE(brevanta::isInstalled(in.sys));
}

// The marker is deleted on the first read, so later calls return false, and a missing data folder
// also gives false.
TEST(Locations, ThePanelMarkerShowsThePanelOnce) {
  Installation in;
  std::filesystem::create_directories(in.sys.layout.machineDataDir);
  EXPECT_FALSE(brevanta::showPanelOnce(in.sys)) << "no marker";
  testing_support::writeAll(in.dir / "data/mostrar-painel", "");
  EXPECT_TRUE(brevanta::showPanelOnce(in.sys));
  EXPECT_FALSE(std::filesystem::exists(in.dir / "data/mostrar-painel")) << "the marker is spent";
  EXPECT_FALSE(brevanta::showPanelOnce(in.sys)) << "only once";
  std::filesystem::remove_all(in.sys.layout.machineDataDir);
  EXPECT_FALSE(brevanta::showPanelOnce(in.sys)) << "no data folder at all";
}

}  // namespace
