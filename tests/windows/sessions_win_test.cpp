// The service's view of the people at the machine: the interactive session, its user, and a
// program started there as that user.
#include <gtest/gtest.h>
#include <windows.h>


#include "platform/sessions.h"
#include "platform/win/sddl.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;

std::string systemProgram(const char* name) {
  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, MAX_PATH);
  return std::string(dir, n) + "\\" + name;
}

TEST(WinSessions, TheInteractiveUserAndAProgramStartedAsThem) {
  platform::Sessions& sessions = platform::sessions();
  std::optional<platform::SessionId> session = sessions.userSession();
  ASSERT_TRUE(session) << "someone runs these tests";
  auto user = sessions.sessionUser(*session);
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_TRUE(platform::win::validUserSID(user->sid)) << user->sid;

  char folder[MAX_PATH];
  GetSystemDirectoryA(folder, MAX_PATH);
  auto helper = sessions.startHelper(*session, systemProgram("notepad.exe"), "", folder);
  ASSERT_TRUE(helper) << helper.error().text();
  EXPECT_TRUE((*helper)->alive());
  (*helper)->terminate();
  EXPECT_FALSE((*helper)->alive());

  // A program that ends by itself is seen to have ended.
  auto quick = sessions.startHelper(*session, systemProgram("cmd.exe"), "/c exit 0", folder);
  ASSERT_TRUE(quick) << quick.error().text();
  EXPECT_TRUE(testing_support::eventually([&] { return !(*quick)->alive(); }, 10s));

  auto missing = sessions.startHelper(*session, systemProgram("no-such-program.exe"), "", folder);
  EXPECT_FALSE(missing);
}

}  // namespace
