// The people at the machine as logind tells them (a stand-in on a private bus), and a helper
// started as one of them with their session's environment.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/sessions.h"
#include "support/eventually.h"
#include "support/logind_double.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::FakeSession;

// Uid of the account nobody; SetUp skips when it is missing, and the helper test expects its
// report to show this uid and its runtime folder to be /run/user/65534.
constexpr guint32 nobody = 65534;

// Each test gets a fresh private bus and logind double; the whole suite is skipped unless run as
// root.
struct Logind : ::testing::Test {
  testing_support::PrivateBus bus;
  std::optional<testing_support::LogindDouble> logind;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a program as another user needs root";
    if (!::getpwuid(nobody)) GTEST_SKIP() << "no user nobody";
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);  // before the first use of the system bus
    // Emplaced only after the bus address is checked and exported, so the double connects to the
    // bus the code under test will use.
    logind.emplace(bus.address());
    ASSERT_TRUE(logind->ready());
  }
};

TEST_F(Logind, TheActiveGraphicalSessionOfAPersonAtTheMachine) {
  platform::Sessions& sessions = platform::sessions();
  FakeSession greeter("c1", 110, "gdm"), remote("5", 1000, "remote"), idle("6", 1001, "idle"), text("7", 1002, "tty");
  greeter.sessionClass = "greeter";
  remote.remote = true;
  idle.active = false;
  text.type = "tty";
  logind->setSessions({greeter, remote, idle, text});
  // Each session is ruled out for a different reason: the greeter class, the remote flag, not
  // being active, and the tty type.
  EXPECT_EQ(sessions.userSession(), std::nullopt) << "a greeter, a remote, an inactive and a text session";

  FakeSession elsewhere("8", 1003, "elsewhere"), here("9", nobody, "nobody");
  elsewhere.seat = "seat1";
  // Only the session on the default seat has a display; the other sits on seat1, and the choice
  // must fall on the default seat's session.
  here.display = ":77";
  logind->setSessions({elsewhere, here});
  std::optional<platform::SessionId> chosen = sessions.userSession();
  ASSERT_TRUE(chosen);
  auto user = sessions.sessionUser(*chosen);
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_EQ(user->uid, nobody) << "the machine's own seat first";

  FakeSession next("10", 1003, "next");
  next.type = "wayland";
  logind->setSessions({next});
  std::optional<platform::SessionId> later = sessions.userSession();
  ASSERT_TRUE(later);
  // Both optionals are engaged here, so this compares the ids themselves: a new session number
  // must yield a different SessionId.
  EXPECT_NE(later, chosen) << "another session, another number";
}

TEST_F(Logind, TheHelperRunsAsTheUserWithTheirSessionsEnvironment) {
  testing_support::TempDir programs, out;
  // The helper runs as nobody, so the program folder must be enterable by others (0755) and the
  // output folder writable by anyone (0777).
  fs::permissions(programs.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(out.path(), fs::perms::all);
  const std::string report = out / "report";
  // Writes who and where it is, then waits to be ended.
  testing_support::writeAll(programs / "helper",
                            "#!/bin/sh\n"
                            "{ id -u; pwd; echo \"$1\"; env | sort; } >'" + report + ".part'\n"
                            "mv '" + report + ".part' '" + report + "'\n"
                            "exec sleep 60\n");
  // Root owns the script, so nobody gets its rights only from the others bits: read and execute.
  fs::permissions(programs / "helper", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

  FakeSession mine("12", nobody, "nobody");
  mine.display = ":77";
  logind->setSessions({mine});
  platform::Sessions& sessions = platform::sessions();
  std::optional<platform::SessionId> session = sessions.userSession();
  ASSERT_TRUE(session);
  auto helper = sessions.startHelper(*session, programs / "helper", "--session", "/tmp");
  ASSERT_TRUE(helper) << helper.error().text();
  // The script writes to a .part file and renames it, so once report exists its contents are
  // complete.
  ASSERT_TRUE(testing_support::eventually([&] { return fs::exists(report); }, 10s));
  std::istringstream lines(testing_support::readAll(report));
  std::string uid, cwd, argument;
  std::getline(lines, uid);
  std::getline(lines, cwd);
  std::getline(lines, argument);
  EXPECT_EQ(uid, "65534");
  EXPECT_EQ(cwd, "/tmp");
  EXPECT_EQ(argument, "--session");
  // str() returns the whole buffer, first three lines included; since env is sorted one per line,
  // every variable except a last one without a newline sits between two newline characters, which
  // the search below relies on.
  const std::string env = lines.str();
  passwd* pw = ::getpwuid(nobody);
  for (const std::string& want : std::vector<std::string>{"DISPLAY=:77", "USER=nobody", "LOGNAME=nobody", "HOME=" + std::string(pw->pw_dir),
                                  "XDG_RUNTIME_DIR=/run/user/65534", "XDG_SESSION_ID=12", "XDG_SESSION_TYPE=x11"})
    EXPECT_NE(env.find("\n" + want + "\n"), std::string::npos) << want << " in\n" << env;
  // SetUp put DBUS_SYSTEM_BUS_ADDRESS into this process; its absence shows the helper does not
  // inherit the service's environment.
  EXPECT_EQ(env.find("DBUS_SYSTEM_BUS_ADDRESS"), std::string::npos) << "nothing of the service's own environment";

  EXPECT_TRUE((*helper)->alive());
  (*helper)->terminate();
  // Checked right after terminate returns, with no waiting.
  EXPECT_FALSE((*helper)->alive());

  // A path with no program behind it must fail, and the error text must name execve.
  auto missing = sessions.startHelper(*session, programs / "missing", "--session", "/tmp");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("execve"), std::string::npos) << missing.error().text();
}

}  // namespace
