// The installed program updates itself on Linux, from end to end: installed with --install into a
// temporary root, run as the service (systemctl and systemd-run are recording stand-ins, logind a
// stand-in with nobody logged on), it finds a release signed with brevanta-sign in the update
// folder our relay serves over TLS, swaps it in and asks to be restarted; the new build confirms
// itself, or, when it never comes up, the watchdog puts the previous one back and refuses it.
// The schedules run sixty times faster than real time (BREVANTA_TEST_CLOCK).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/core.h>

#include "agent/self_update.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/logind_double.h"
#include "support/private_bus.h"
#include "support/relay_process.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/turn.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::eventually;
using testing_support::readAll;
using testing_support::writeAll;

// The relay both test releases were built to look beside (tests/CMakeLists.txt).
constexpr const char* relayListen = "127.0.0.1:47931";
const std::string updateBase = "https://127.0.0.1:47931/remote/update/";

void makeExecutable(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

struct InstalledUpdate : ::testing::Test {
  testing_support::Turn port{"update-relay-port"};  // the releases look for their relay on one port
  testing_support::TempDir root, tools, work;
  testing_support::TestCertificates certs = testing_support::makeTestCertificates(work.path());
  std::string releases = work / "releases";
  std::optional<testing_support::RelayProcess> relay;
  std::optional<testing_support::PrivateBus> bus;
  std::optional<testing_support::LogindDouble> logind;
  fs::path installed = root.path() / "opt/brevanta-remote/brevanta-remote";
  fs::path updateDir = root.path() / "opt/brevanta-remote/atualizacao";

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the service runs as root";
    if (fs::file_size(BREVANTA_NEXT_RELEASE_EXE) > static_cast<std::uintmax_t>(brevanta::maxReleaseSize))
      GTEST_SKIP() << "this build of the releases (instrumented?) is larger than a release may be";
    fs::create_directories(root.path() / "run/systemd/system");
    fs::create_directories(releases);
    // systemctl notes every call; the service is never active. systemd-run starts the watchdog
    // on its own, as a transient unit would.
    writeAll(tools / "systemctl",
             fmt::format("#!/bin/sh\necho \"$*\" >>'{}'\n[ \"$1\" = is-active ] && echo inactive\nexit 0\n",
                         (work / "systemctl.log")));
    writeAll(tools / "systemd-run", fmt::format("#!/bin/sh\necho \"$*\" >>'{}'\nshift 3\nsetsid \"$@\" </dev/null "
                                                ">>'{}' 2>&1 &\n",
                                                (work / "systemd-run.log"), (work / "watchdog.log")));
    makeExecutable(tools / "systemctl");
    makeExecutable(tools / "systemd-run");

    relay.emplace(fmt::format(R"({{"listen":"{}","accessKeys":["k1"],"cert":"{}","key":"{}","updateDir":"{}"}})",
                              relayListen, certs.certFile, certs.keyFile, releases));
    ASSERT_FALSE(relay->url().empty()) << "the relay did not come up on " << relayListen;
    bus.emplace();
    ASSERT_FALSE(bus->address().empty());
    logind.emplace(bus->address());
    ASSERT_TRUE(logind->ready());

    ChildProcess install(BREVANTA_INSTALLED_RELEASE_EXE, {"--install"}, environment(), false);
    ASSERT_EQ(install.wait(20s), 0);
    ASSERT_EQ(readAll(installed.string()), readAll(BREVANTA_INSTALLED_RELEASE_EXE));
  }

  void TearDown() override {
    // A watchdog that outlived a failed test.
    (void)std::system(fmt::format("pkill -f '^{}' >/dev/null 2>&1", root.path().string()).c_str());
  }

  std::vector<std::string> environment() const {
    return {"BREVANTA_TEST_ROOT=" + root.path().string(),
            "PATH=" + tools.path().string() + ":/usr/bin:/bin",
            "DBUS_SYSTEM_BUS_ADDRESS=" + (bus ? bus->address() : std::string()),
            "SSL_CERT_FILE=" + certs.caFile,
            "DISPLAY=",
            "INVOCATION_ID=0123",
            fmt::format("BREVANTA_TEST_CLOCK=60@{}", std::chrono::duration_cast<std::chrono::seconds>(
                                                         std::chrono::system_clock::now().time_since_epoch())
                                                         .count())};
  }

  // Puts `program` in the update folder as release `version`, with its manifest signed by the
  // publisher's tool.
  void publish(const fs::path& program, const std::string& version) {
    const std::string name = "brevanta-remote-" + version;
    fs::copy_file(program, fs::path(releases) / name);
    ChildProcess sign(BREVANTA_SIGN_EXE, {"manifest", BREVANTA_UPDATE_TEST_KEY, version, updateBase + name, releases + "/" + name});
    std::string manifest;
    while (auto line = sign.readLine(10s)) manifest += *line + "\n";
    ASSERT_EQ(sign.wait(10s), 0);
    writeAll(releases + "/linux.json", manifest);
  }

  std::unique_ptr<ChildProcess> startService() {
    return std::make_unique<ChildProcess>(installed.string(), std::vector<std::string>{"--service"}, environment());
  }
};

TEST_F(InstalledUpdate, ANewerSignedBuildIsSwappedInAndConfirmsItself) {
  publish(BREVANTA_NEXT_RELEASE_EXE, "0.9.0");
  auto service = startService();
  // The first check comes 2 to 7 minutes after the start, here 2 to 7 seconds.
  ASSERT_EQ(service->wait(30s), 3) << "the service did not ask to be restarted into the new build";
  EXPECT_EQ(readAll(installed.string()), readAll(BREVANTA_NEXT_RELEASE_EXE));
  EXPECT_EQ(readAll(installed.string() + ".old"), readAll(BREVANTA_INSTALLED_RELEASE_EXE));
  EXPECT_TRUE(fs::exists(updateDir / "pendente.json"));
  EXPECT_FALSE(fs::exists(updateDir / "update.exe.part"));
  EXPECT_EQ(readAll(work / "systemd-run.log"),
            "--quiet --collect --unit=brevanta-remote-watchdog " + installed.string() + ".old --update-watchdog\n");

  // systemd starts the service again: the new build, which confirms itself once healthy.
  service = startService();
  EXPECT_TRUE(service->waitForError("versão 0.9.0 confirmada", 20s));
  EXPECT_TRUE(eventually([&] { return !fs::exists(updateDir / "pendente.json") && !fs::exists(installed.string() + ".old"); }, 10s));
  service->signal(SIGTERM);
  EXPECT_EQ(service->wait(10s), 0);
  EXPECT_EQ(readAll(installed.string()), readAll(BREVANTA_NEXT_RELEASE_EXE));
  EXPECT_FALSE(fs::exists(updateDir / "recusada"));
}

TEST_F(InstalledUpdate, ABuildThatNeverComesUpIsPutBackByTheWatchdogAndRefused) {
  const std::string broken = "#!/bin/sh\nexit 1\n";
  writeAll(work / "broken", broken);
  publish(work / "broken", "0.9.1");
  auto service = startService();
  ASSERT_EQ(service->wait(30s), 3);
  ASSERT_EQ(readAll(installed.string()), broken);
  // systemd starts the new build, which fails at once; the watchdog puts the previous one back
  // four minutes after the swap, here four seconds.
  EXPECT_NE(ChildProcess(installed.string(), {"--service"}, environment()).wait(5s), 0);
  ASSERT_TRUE(eventually([&] { return readAll((updateDir / "recusada").string()) == "0.9.1"; }, 20s))
      << readAll(work / "watchdog.log");
  EXPECT_EQ(readAll(installed.string()), readAll(BREVANTA_INSTALLED_RELEASE_EXE));
  EXPECT_EQ(readAll(installed.string() + ".falhou"), broken);
  EXPECT_FALSE(fs::exists(installed.string() + ".old"));
  EXPECT_FALSE(fs::exists(updateDir / "pendente.json"));
  const std::string calls = readAll(work / "systemctl.log");
  EXPECT_TRUE(calls.ends_with("start brevanta-remote.service\n")) << calls;
}

}  // namespace
