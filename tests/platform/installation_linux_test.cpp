// The installation on Linux for real, into a temporary root (BREVANTA_TEST_ROOT): the unit and its
// recovery drop-ins, the desktop entry, the folders' owners, modes and access lists read back
// with getfacl, and removal. systemctl is a recording stand-in on PATH: no systemd runs here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "agent/install.h"
#include "agent/locations.h"
#include "platform/fake/fake_system_info.h"
#include "platform/installation.h"
#include "support/command_output.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readAll;
using testing_support::writeAll;

using testing_support::commandOutput;

// Runs as root against a temporary root folder, with a recording systemctl first on PATH. It
// copies the real backend's layout into sys, so the installer writes under that root and the
// checks read from there.
struct LinuxMachine : ::testing::Test {
  testing_support::TempDir root, tools;
  platform::FakeSystemInfo sys;  // the program's own facts; the machine's folders are the backend's
  std::string log;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "owners and access lists need root";
    ::setenv("BREVANTA_TEST_ROOT", root.path().c_str(), 1);
    fs::create_directories(root.path() / "run/systemd/system");  // systemd "runs"
    log = tools / "systemctl.log";
    // Records its arguments; "start" and "stop" move the state "is-active" prints.
    writeAll(tools / "systemctl",
             "#!/bin/sh\n"
             "echo \"$*\" >>'" + log + "'\n"
             "state='" + (tools / "state") + "'\n"
             "case \"$1\" in\n"
             "  start) echo active >\"$state\" ;;\n"
             "  stop) echo inactive >\"$state\" ;;\n"
             "  is-active) cat \"$state\" 2>/dev/null || echo inactive ;;\n"
             "esac\n");
    // owner_all alone is enough: the script is only run by root, which owns it.
    fs::permissions(tools / "systemctl", fs::perms::owner_all);
    ::setenv("PATH", (tools.path().string() + ":" + std::getenv("PATH")).c_str(), 1);
    auto layout = platform::systemInfo().installLayout();
    // Read after the test-root variable is set; a layout outside the root would have the installer
    // write into the live system.
    EXPECT_TRUE(layout.installDir.starts_with(root.path().string())) << "the layout follows the test root";
    sys.layout = layout;
    // The program being installed is a tiny script; the last check of the first test reads it back
    // from installedExe.
    sys.exe = root / "brevanta-remote-download";
    writeAll(*sys.exe, "#!/bin/sh\n");
  }
  // Unset so that later tests in the process see the real layout again.
  void TearDown() override { ::unsetenv("BREVANTA_TEST_ROOT"); }

  brevanta::Installer installer() {
    return brevanta::Installer(sys, platform::installation(), util::realClock(), "0.8.10");
  }
  // -c drops the header comments, -p keeps leading slashes and -n prints numeric ids. stderr is
  // merged, so an error shows up in the compared text.
  std::string facl(const std::string& path) { return commandOutput("getfacl -cpn '" + path + "' 2>&1"); }
};

TEST_F(LinuxMachine, InstallWritesTheUnitTheEntryAndAClosedDataFolder) {
  ASSERT_FALSE(installer().doInstall(""));
  const std::string unit = readAll(root / "etc/systemd/system/brevanta-remote.service");
  EXPECT_NE(unit.find("Description=Brevanta Remote\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("ExecStart=\"" + brevanta::installedExe(sys) + "\" --service\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos) << unit;
  EXPECT_EQ(readAll(root / "etc/systemd/system/brevanta-remote.service.d/10-recovery.conf"),
            "[Unit]\nStartLimitIntervalSec=0\n\n[Service]\nRestart=on-abnormal\nRestartSec=5\n");
  EXPECT_EQ(readAll(root / "etc/systemd/system/brevanta-remote.service.d/20-non-crash-failures.conf"),
            "[Service]\nRestart=on-failure\n");
  const std::string calls = readAll(log);
  EXPECT_NE(calls.find("enable brevanta-remote.service\n"), std::string::npos) << calls;
  // start must be the last recorded call, coming after enable.
  EXPECT_TRUE(calls.ends_with("start brevanta-remote.service\n")) << calls;

  const std::string entry = readAll(root / "usr/share/applications/brevanta-remote-uninstall.desktop");
  EXPECT_NE(entry.find("Exec=\"" + brevanta::installedExe(sys) + "\" --uninstall\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("X-Brevanta-DisplayVersion=0.8.10\n"), std::string::npos) << entry;

  const std::string data = brevanta::machineDataDir(sys);
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Only the base entries, plus the blank line getfacl prints at the end: a fresh install has no
  // named user and no default entries.
  EXPECT_EQ(facl(data), "user::rwx\ngroup::---\nother::---\n\n");
  EXPECT_EQ(readAll(brevanta::installedExe(sys)), "#!/bin/sh\n");
}

TEST_F(LinuxMachine, TheDataFolderOpensToOneUserAtATime) {
  brevanta::Installer i = installer();
  // Starts with no user, then grants uid 65534 and after it uid 1. The list below shows only user
  // 1, so each grant replaces the one before.
  ASSERT_FALSE(i.grantDataDir(std::nullopt));
  writeAll(brevanta::machineIdentityFile(sys), "{}");  // written by root, as the installer carries it over
  ASSERT_FALSE(i.grantDataDir(platform::FolderUser{"", 65534}));
  ASSERT_FALSE(i.grantDataDir(platform::FolderUser{"", 1}));
  const std::string data = brevanta::machineDataDir(sys);
  EXPECT_EQ(facl(data),
            "user::rwx\nuser:1:rwx\ngroup::---\nmask::rwx\nother::---\ndefault:user::rwx\ndefault:user:1:rwx\n"
            "default:group::---\ndefault:mask::rwx\ndefault:other::---\n\n");
  // A file gets no default entries, and its mask is rw- because the file has no execute bits.
  EXPECT_EQ(facl(brevanta::machineIdentityFile(sys)), "user::rw-\nuser:1:rw-\ngroup::---\nmask::rw-\nother::---\n\n")
      << "what the folder already holds is opened too";
  ASSERT_FALSE(i.grantDataDir(std::nullopt));
  EXPECT_EQ(facl(data), "user::rwx\ngroup::---\nother::---\n\n") << "no user: the system's alone";
}

TEST_F(LinuxMachine, UninstallRemovesEverythingAndLeavesTheRestForTheNextBoot) {
  ASSERT_FALSE(installer().doInstall(""));
  // A file the installer did not put there keeps the install folder from being removed now. The
  // tmpfiles line checked below therefore removes it recursively, and only at boot.
  writeAll(brevanta::installDir(sys) + "/held", "");  // the folder cannot go now
  // Uninstall runs as if started from the installed copy.
  sys.exe = brevanta::installedExe(sys);
  ASSERT_FALSE(installer().doUninstall());
  EXPECT_FALSE(fs::exists(root / "etc/systemd/system/brevanta-remote.service"));
  EXPECT_FALSE(fs::exists(root / "etc/systemd/system/brevanta-remote.service.d"));
  EXPECT_FALSE(fs::exists(root / "usr/share/applications/brevanta-remote-uninstall.desktop"));
  EXPECT_FALSE(fs::exists(brevanta::machineDataDir(sys)));
  EXPECT_FALSE(fs::exists(brevanta::installedExe(sys)));
  EXPECT_EQ(readAll(root / "etc/tmpfiles.d/brevanta-remote-leftovers.conf"), "R! " + brevanta::installDir(sys) + "\n");
  const std::string calls = readAll(log);
  // --no-block queues the stop without waiting for the service to end.
  EXPECT_NE(calls.find("stop --no-block brevanta-remote.service\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("disable brevanta-remote.service\n"), std::string::npos) << calls;
}

TEST_F(LinuxMachine, ANewProgramGetsTheInstallationFoldersRules) {
  const std::string program = root / "program";
  writeAll(program, "x");
  ::chmod(program.c_str(), 0600);
  // The file starts at 0600 and must end with the installation folder's 0755. A missing path must
  // return an error, checked below.
  ASSERT_FALSE(platform::installation().inheritFromParent(program));
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(platform::installation().inheritFromParent(root / "missing"));
}

}  // namespace
