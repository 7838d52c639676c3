// The installed program's service role on Linux, run as systemd would run it: it tells systemd it
// is ready, keeps a helper running as the logged-on person (logind is a stand-in on a private
// bus), starts it again when it ends, and stops in order at SIGTERM. The machine is a temporary
// root; systemctl a recording stand-in.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "support/child_process.h"
#include "support/eventually.h"
#include "support/logind_double.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::eventually;
using testing_support::readAll;
using testing_support::writeAll;

constexpr guint32 nobody = 65534;

// systemd's end of the notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ~NotifySocket() { ::close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The next message, or nothing within `limit`.
  std::optional<std::string> next(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char buf[512];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::optional<std::string>(std::string(buf, static_cast<std::size_t>(n))) : std::nullopt;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(ServiceOnLinux, WithoutSystemdTheServiceRoleSaysSoAndEnds) {
  ChildProcess service(BREVANTA_AGENT_EXE, {"--service"}, {"INVOCATION_ID="});
  EXPECT_TRUE(service.waitForError("serviço: o programa não foi iniciado pelo systemd"));
  EXPECT_EQ(service.wait(), 1);
}

TEST(ServiceOnLinux, KeepsAHelperForThePersonAndStopsInOrder) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service runs as root";
  testing_support::TempDir root, tools;
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(root.path() / "run/systemd/system");
  writeAll(tools / "systemctl", "#!/bin/sh\nexit 0\n");
  fs::permissions(tools / "systemctl", fs::perms::owner_all);

  // The installed program, as the helper: it notes each start, then runs until ended.
  const fs::path install = root.path() / "opt/brevanta-remote";
  fs::create_directories(install);
  fs::permissions(root.path() / "opt", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(install, fs::perms::all);
  const std::string starts = (install / "starts").string();
  writeAll((install / "brevanta-remote").string(),
           "#!/bin/sh\necho \"$(id -u) $1 $(pwd) $DISPLAY\" >>'" + starts + "'\nexec sleep 60\n");
  fs::permissions(install / "brevanta-remote", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

  testing_support::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  testing_support::LogindDouble logind(bus.address());
  ASSERT_TRUE(logind.ready());
  testing_support::FakeSession person("3", nobody, "nobody");
  person.display = ":42";
  logind.setSessions({person});

  NotifySocket systemd(tools / "notify");
  ChildProcess service(BREVANTA_AGENT_EXE, {"--service"},
                       {"INVOCATION_ID=0123", "NOTIFY_SOCKET=" + (tools / "notify"),
                        "BREVANTA_TEST_ROOT=" + root.path().string(), "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(),
                        "PATH=" + tools.path().string() + ":/usr/bin:/bin"}, false);
  EXPECT_EQ(systemd.next(10s), "READY=1");
  // The helper's line is whole once it ends with its line feed.
  ASSERT_TRUE(eventually([&] { return readAll(starts).ends_with("\n"); }, 10s)) << "no helper started";
  EXPECT_EQ(readAll(starts), "65534 --session " + install.string() + " :42\n");
  const std::string data = (root.path() / "var/lib/brevanta-remote").string();
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(fs::exists(root.path() / "usr/share/applications/brevanta-remote-uninstall.desktop"));

  // The person closes the helper: it is back within a tick.
  ASSERT_EQ(std::system("pkill -u 65534 -f 'sleep 60'"), 0);
  auto startCount = [&] {
    std::string lines = readAll(starts);
    return std::count(lines.begin(), lines.end(), '\n');
  };
  EXPECT_TRUE(eventually([&] { return startCount() == 2; }, 8s)) << readAll(starts);

  service.signal(SIGTERM);
  EXPECT_EQ(systemd.next(10s), "STOPPING=1");
  EXPECT_EQ(service.wait(10s), 0);
  EXPECT_NE(std::system("pgrep -u 65534 -f 'sleep 60' >/dev/null"), 0) << "the helper ended with the service";
}

}  // namespace
