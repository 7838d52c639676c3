// The installation's Windows calls on the system they run on: a service defined, started,
// stopped, redefined and deleted through the service control manager, the uninstall entry in the
// registry, the copy-in that waits for a program still in use, and the folders' access rules.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <thread>

#include "agent/install.h"
#include "agent/locations.h"
#include "platform/installation.h"
#include "platform/system_info.h"
#include "platform/win/utf16.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "windows/helper_programs.h"
#include "windows/scoped_variable.h"
#include "windows/under_wine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ServiceState;

using testing_support::besideTests;

// The service's configuration as the manager keeps it.
struct Config {
  std::wstring displayName, command, account;
  DWORD startType = 0;
};
// Reads the service's stored configuration back from the service control manager. The first query
// passes no buffer and only fills in the needed size. When that leaves the size at zero, or the
// second query fails, the default Config comes back with empty strings and start type 0. A null
// logon account is turned into an empty string.
Config configOf(const char* name) {
  Config out;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, platform::win::widen(name).c_str(), SERVICE_QUERY_CONFIG);
  DWORD size = 0;
  QueryServiceConfigW(service, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  // The configuration's strings point into the buffer, so they are copied into the wide strings
  // before the buffer goes away at the end of the function.
  if (size && QueryServiceConfigW(service, config, size, &size))
    out = {config->lpDisplayName, config->lpBinaryPathName, config->lpServiceStartName ? config->lpServiceStartName : L"",
           config->dwStartType};
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return out;
}

// The test runs one service through its whole life, and each step depends on the one before it:
// create, configure, start, stop, read the exit status, redefine, delete.
TEST(WinInstallation, AServiceIsDefinedStartedStoppedRedefinedAndDeleted) {
  platform::Installation& host = platform::installation();
  ASSERT_FALSE(host.connectServices());
  const std::string probe = besideTests(BREVANTA_SERVICE_PROBE).string();
  platform::ServiceDefinition d{"BrevantaProbe", "Brevanta probe", "A service of the tests.", probe, "--probe"};
  (void)host.deleteService(d.name);  // left by an earlier run
  // Any copy left behind by an earlier run has been deleted first, so from here on the name has to
  // be absent.
  ASSERT_EQ(host.serviceState(d.name), ServiceState::absent);

  util::Error created = host.createService(d);
  ASSERT_FALSE(created) << created.text();
  EXPECT_EQ(host.serviceState(d.name), ServiceState::stopped);
  Config config = configOf("BrevantaProbe");
  // The stored command quotes the program path and then appends the argument, so a path with
  // spaces still parses as one program.
  EXPECT_EQ(config.command, L"\"" + platform::win::widen(probe) + L"\" --probe");
  EXPECT_EQ(config.startType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_FALSE(host.setRecoveryActions(d.name));
  if (!testing_support::underWine()) {  // Wine refuses the flag (error 124)
    EXPECT_FALSE(host.setNonCrashFailureActions(d.name));
  }

  util::Error started = host.startService(d.name);
  ASSERT_FALSE(started) << started.text();
  // Starting returns before the service is running, so the state is polled for up to ten seconds.
  EXPECT_TRUE(testing_support::eventually([&] { return host.serviceState(d.name) == ServiceState::running; }, 10s));

  // The result of sendStop is not checked here; only the stopped state that follows it is.
  host.sendStop(d.name);
  EXPECT_TRUE(testing_support::eventually([&] { return host.serviceState(d.name) == ServiceState::stopped; }, 10s));
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, L"BrevantaProbe", SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  // The probe's body returns ServiceExit{true, 3}, and the manager reports that as
  // ERROR_SERVICE_SPECIFIC_ERROR with 3 as the specific code.
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
  EXPECT_EQ(status.dwServiceSpecificExitCode, 3u) << "how the service body ended";
  CloseServiceHandle(service);
  CloseServiceHandle(manager);

  // Redefined over the existing one: only what installing sets changes.
  const std::wstring account = configOf("BrevantaProbe").account;
  // The logon account is read before the update so that the check below shows updateService leaves
  // it exactly as creation set it.
  d.displayName = "Brevanta probe, again";
  d.argument = "--again";
  ASSERT_FALSE(host.updateService(d));
  config = configOf("BrevantaProbe");
  EXPECT_EQ(config.displayName, L"Brevanta probe, again");
  EXPECT_EQ(config.command, L"\"" + platform::win::widen(probe) + L"\" --again");
  EXPECT_EQ(config.account, account);

  // The delete may not take effect at once, so absence is polled rather than checked a single
  // time.
  ASSERT_FALSE(host.deleteService(d.name));
  EXPECT_TRUE(testing_support::eventually([&] { return host.serviceState(d.name) == ServiceState::absent; }, 10s));
}

using testing_support::ScopedVariable;

// Reads a string value from the 64-bit view of the uninstall key, whatever the test's own bitness.
// The size is in bytes, 2048 for the 1024 wide characters. Any failure, including a missing key or
// value, gives "(none)", and the check after the deletion relies on that.
std::wstring registryText(const wchar_t* value) {
  wchar_t buffer[1024];
  DWORD size = sizeof buffer;
  LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrevantaRemote",
                            value, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buffer, &size);
  return rc == ERROR_SUCCESS ? std::wstring(buffer) : L"(none)";
}

TEST(WinInstallation, TheUninstallEntryIsWrittenAndDeleted) {
  testing_support::TempDir d;
  // ScopedVariable restores ProgramFiles when the test ends. Meanwhile the install folder and
  // program are created inside the temporary folder.
  ScopedVariable programFiles(L"ProgramFiles", d.path().wstring());
  platform::SystemInfo& sys = platform::systemInfo();
  fs::create_directories(fs::path(platform::win::widen(brevanta::installDir(sys))));
  // A program of 5000 bytes gives a size that is not a whole number of KiB, which lets the test
  // check how EstimatedSize is rounded.
  testing_support::writeAll(brevanta::installedExe(sys), std::string(5000, 'x'));
  brevanta::Installer installer(sys, platform::installation(), util::realClock(), "0.8.10");
  ASSERT_FALSE(installer.registerUninstall());

  const std::wstring exe = platform::win::widen(brevanta::installedExe(sys));
  EXPECT_EQ(registryText(L"DisplayName"), L"Brevanta Remote");
  EXPECT_EQ(registryText(L"Publisher"), L"Brevanta");
  EXPECT_EQ(registryText(L"DisplayVersion"), L"0.8.10");
  EXPECT_EQ(registryText(L"DisplayIcon"), exe);
  EXPECT_EQ(registryText(L"InstallLocation"), platform::win::widen(brevanta::installDir(sys)));
  EXPECT_EQ(registryText(L"UninstallString"), L"\"" + exe + L"\" --uninstall");
  DWORD size = 0, bytes = sizeof size;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrevantaRemote",
                         L"EstimatedSize", RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &size, &bytes),
            ERROR_SUCCESS);
  // 5000 / 1024 is about 4.88, and the expected 4 shows the size is rounded down.
  EXPECT_EQ(size, 4u) << "5000 bytes in whole KiB";

  // The entry is removed through the Installation itself, not the Installer. Afterwards the
  // DisplayName read fails and gives "(none)".
  ASSERT_FALSE(platform::installation().deleteUninstallEntry());
  EXPECT_EQ(registryText(L"DisplayName"), L"(none)");
}

// The service still holding the old program lets it go a moment later: the copy waits for it.
TEST(WinInstallation, TheCopyWaitsForAProgramStillInUse) {
  testing_support::TempDir d;
  const std::string from = d / "new.exe", to = d / "installed.exe";
  testing_support::writeAll(from, "the new program");
  testing_support::writeAll(to, "the old program");
  // Opening with read sharing only keeps any other writer or replacer of the file out until the
  // handle is closed.
  HANDLE held = CreateFileW(platform::win::widen(to).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The handle is closed after 600 ms, so copyFile succeeds only if it keeps trying past that
  // point.
  std::thread letGo([held] {
    Sleep(600);
    CloseHandle(held);
  });
  brevanta::Installer installer(platform::systemInfo(), platform::installation(), util::realClock(), "0.8.10");
  util::Error copied = installer.copyFile(from, to);
  // The thread is joined before any assertion can return early, because destroying a joinable
  // std::thread calls std::terminate.
  letGo.join();
  ASSERT_FALSE(copied) << copied.text();
  EXPECT_EQ(testing_support::readAll(to), "the new program");
  // No file named after the target with ".novo" added may be left behind once the copy has
  // succeeded.
  EXPECT_FALSE(fs::exists(fs::path(to + ".novo")));
}

TEST(WinInstallation, TheFoldersGetTheirAccessRules) {
  testing_support::TempDir d;
  platform::Installation& host = platform::installation();
  // This can only fail under Wine when the process is not elevated; on Windows it always holds.
  EXPECT_TRUE(host.elevated() || !testing_support::underWine()) << "Wine runs everything elevated";
  fs::create_directories(d.path() / "data" / "inner");
  util::Error e = host.restrictDataFolder(d / "data", platform::FolderUser{"S-1-5-21-1-2-3-1001"});
  EXPECT_FALSE(e) << e.text();
  // The inner folder gets the update folder's rules after its parent has already been given the
  // data folder's rules.
  e = host.restrictUpdateFolder(d / "data\\inner");
  EXPECT_FALSE(e) << e.text();
  testing_support::writeAll(d / "program.exe", "x");
  e = host.inheritFromParent(d / "program.exe");
  EXPECT_FALSE(e) << e.text();
  // inheritFromParent succeeds on an existing file but returns an error for a path that does not
  // exist.
  EXPECT_TRUE(host.inheritFromParent(d / "missing.exe")) << "a missing file is an error";
}

// The steps of an update's swap: the downloaded program moved over the installed one, and the
// previous one started on its own as the watchdog.
TEST(WinInstallation, TheSwapMovesProgramsAndStartsTheWatchdogDetached) {
  platform::Installation& host = platform::installation();
  testing_support::TempDir d;
  const std::string download = d / "update.exe.part", installed = d / "Brevanta Remote.exe";
  testing_support::writeAll(download, "the new program");
  testing_support::writeAll(installed, "the old program");
  // The installed program is moved aside first, so the old one survives as ".old" before the
  // download takes its place.
  ASSERT_FALSE(host.replaceFile(installed, installed + ".old"));
  ASSERT_FALSE(host.replaceFile(download, installed));
  EXPECT_EQ(testing_support::readAll(installed), "the new program");
  EXPECT_EQ(testing_support::readAll(installed + ".old"), "the old program");
  EXPECT_FALSE(fs::exists(fs::path(download)));
  // The first move has already consumed the download, so repeating it has no source.
  EXPECT_TRUE(host.replaceFile(download, installed)) << "a missing source is an error";

  const fs::path watchdog = d.path() / "previous program.exe";
  // The recorder is copied under a name with a space, so startDetached has to quote the path. The
  // recorder writes the command line it received to the file named in BREVANTA_ARGS_FILE.
  fs::copy_file(testing_support::recorderExe(), watchdog);
  ScopedVariable record(L"BREVANTA_ARGS_FILE", (d.path() / "args.txt").wstring());
  ASSERT_FALSE(host.startDetached(platform::win::narrow(watchdog.wstring()), "--update-watchdog"));
  std::vector<std::string> lines = testing_support::recordedLines(d.path() / "args.txt");
  ASSERT_EQ(lines.size(), 2u);
  // The paths are compared as paths, component by component, after the recorded narrow text is
  // widened.
  EXPECT_EQ(fs::path(platform::win::widen(lines[0])), watchdog);
  EXPECT_EQ(lines[1], "--update-watchdog");
}

}  // namespace
