// What the Windows backend reads of the machine and the user: the registry's MachineGuid, the
// firmware's SMBIOS table, the adapters, the user's folders, and the identity file kept there.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>

#include "agent/fingerprint.h"
#include "agent/identity.h"
#include "platform/system_info.h"
#include "platform/win/utf16.h"

namespace {

platform::SystemInfo& sys() { return platform::systemInfo(); }

// An unset variable, for which _wgetenv returns null, becomes an empty string.
std::string variable(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value ? platform::win::narrow(value) : std::string();
}

TEST(WinSystemInfo, MachineGuidFromTheRegistry) {
  std::optional<std::string> id = sys().installationID();
  ASSERT_TRUE(id);
  // The form checked is 8-4-4-4-12 hexadecimal digits, and a second read has to give the same
  // value.
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-fA-F]{8}-([0-9a-fA-F]{4}-){3}[0-9a-fA-F]{12}"))) << *id;
  EXPECT_EQ(sys().installationID(), id);
}

// The firmware table without its 8-byte header is a walk of whole structures: a formatted part of
// at least 4 bytes, then strings up to a double NUL, ending with the end-of-table structure.
TEST(WinSystemInfo, SMBIOSStructuresWalkToTheirEnd) {
  std::vector<std::uint8_t> table = sys().smbiosStructures();
  ASSERT_GE(table.size(), 8u);
  std::size_t p = 0;
  bool ended = false, system = false;
  // Each pass needs at least the 4-byte header of a structure, which holds its type and the length
  // of its formatted part.
  while (p + 4 <= table.size() && !ended) {
    std::uint8_t type = table[p], length = table[p + 1];
    ASSERT_GE(length, 4u) << "structure at " << p;
    // A structure's strings start right after its formatted part and run to the first double NUL.
    // For example, a structure of length 4 with no strings has two NULs right after it, so p moves
    // on by 6.
    std::size_t strings = p + length;
    while (strings + 1 < table.size() && !(table[strings] == 0 && table[strings + 1] == 0)) ++strings;
    ASSERT_LT(strings + 1, table.size()) << "strings of the structure at " << p << " never end";
    system |= type == 1;
    // Type 1 is the system information structure and type 127 is the end-of-table structure. The
    // walk stops at the end-of-table structure.
    ended = type == 127;
    p = strings + 2;
  }
  EXPECT_TRUE(system) << "no system information structure";
  EXPECT_TRUE(ended) << "no end-of-table structure";
}

TEST(WinSystemInfo, AdaptersAndIdentifiersMakeTheFingerprint) {
  std::optional<std::vector<platform::Adapter>> adapters = sys().adapters();
  ASSERT_TRUE(adapters);
  bool loopback = false;
  for (const platform::Adapter& a : *adapters) {
    EXPECT_FALSE(a.name.empty());
    loopback |= a.loopback;
  }
  EXPECT_TRUE(loopback) << "the loopback adapter is listed and known as such";

  std::vector<std::string> fingerprint = brevanta::machineFingerprint();
  EXPECT_FALSE(fingerprint.empty());
  // One part of the fingerprint has to be the one fpPart builds from "windows" and the
  // MachineGuid.
  EXPECT_NE(std::find(fingerprint.begin(), fingerprint.end(), brevanta::fpPart("windows", *sys().installationID())),
            fingerprint.end());
  EXPECT_EQ(brevanta::machineFingerprint(), fingerprint) << "the same machine, the same fingerprint";
}

TEST(WinSystemInfo, TheUsersFoldersAndTheIdentityKeptInAppData) {
  EXPECT_EQ(sys().userConfigDir(), variable(L"APPDATA"));
  EXPECT_EQ(sys().homeDir(), variable(L"USERPROFILE"));
  EXPECT_FALSE(sys().hostName().empty());
  std::vector<std::string> roots = sys().fileSystemRoots();
  EXPECT_NE(std::find(roots.begin(), roots.end(), "C:\\"), roots.end());
  std::optional<std::string> self = sys().executablePath();
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->ends_with("\\windows_tests.exe")) << *self;

  // The identity path has to be the default one, so the variable that would override it has to be
  // unset.
  ASSERT_TRUE(variable(L"TOVARELINK_IDENTITY_FILE").empty());
  const std::string path = brevanta::identityPath();
  EXPECT_EQ(path, variable(L"APPDATA") + "\\Tovarelink\\identity.json");
  brevanta::Identity first = brevanta::loadIdentity();
  EXPECT_TRUE(brevanta::validIdentity(first));
  EXPECT_NE(GetFileAttributesW(platform::win::widen(path).c_str()), INVALID_FILE_ATTRIBUTES) << path;
  // The second load has to read back the file the first one left, so the identity has to be equal
  // to the first.
  EXPECT_EQ(brevanta::loadIdentity(), first) << "read back, not made anew";
}

}  // namespace
