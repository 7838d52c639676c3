// The installation folders' access rules on Windows, as texts: which SIDs may be pasted into them.
#include "platform/win/sddl.h"

#include <gtest/gtest.h>

namespace {

using platform::win::dataDirSDDL;
using platform::win::validUserSID;

TEST(SDDL, OnlyUserAccountSIDsOfPlainDigitsAreAccepted) {
  struct Case {
    std::string sid;
    bool valid;
  };
  const Case cases[] = {
      {"S-1-5-21-3623811015-3361044348-30300820-1013", true},
      {"S-1-12-1-123-456", true},  // a cloud directory account
      {"S-1-5-21-1", true},
      {"S-1-5-18", false},  // LocalSystem
      {"S-1-5-32-544", false},  // the Administrators group
      {"S-1-1-0", false},
      {"", false},
      {"S-1-5-21-1-2-3-", false},
      {"S-1-5-21-1--2", false},
      {"S-1-5-21-1x2", false},
      {"S-1-5-21-1)(A;OICI;FA;;;WD", false},
      {"s-1-5-21-1", false},
      {"S-1-5-21-" + std::string(175, '1'), true},   // 184 characters
      {"S-1-5-21-" + std::string(176, '1'), false},  // 185
  };
  for (const Case& c : cases) EXPECT_EQ(validUserSID(c.sid), c.valid) << c.sid;
}

TEST(SDDL, TheDataFolderOpensToAValidUserOnly) {
  EXPECT_EQ(dataDirSDDL("S-1-5-21-1-2-3-1001"),
            "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;S-1-5-21-1-2-3-1001)");
  for (const char* rejected : {"", "S-1-5-18", "S-1-5-21-1)(A;;FA;;;WD)"})
    EXPECT_EQ(dataDirSDDL(rejected), "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)") << rejected;
}

}  // namespace
