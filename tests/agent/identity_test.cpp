/*
 * Tests how the machine identity (a 12-digit id, an 8-digit password, a 32-hex-digit owner secret
 * and an unattended switch) is located, read, repaired and saved. identityPath tries the
 * environment variable, then the installed location, then the user's configuration folder, then
 * the temporary folder. A shared temporary folder is used only if it is not a link, not open to
 * everyone and not another user's. Saving goes through a ".tmp" file in a 0700 folder, leaves a
 * 0600 file, and never writes through a link. Read errors are retried ten times, half a second
 * apart, before the program exits.
 */
#include "agent/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <functional>
#include <regex>
#include <vector>

#include "platform/fake/fake_system_info.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FakeClock;
using testing_support::readAll;
using testing_support::TempDir;
using testing_support::writeAll;

// The identity file is placed in a cfg subfolder that does not exist yet, so a load must create
// it. The fake clock records retry waits for later checks.
struct Home {
  TempDir dir;
  platform::FakeSystemInfo sys;
  FakeClock clock;
  std::string file = dir / "cfg/identity.json";
  Home() { sys.env["TOVARELINK_IDENTITY_FILE"] = file; }
  brevanta::Identity load() { return brevanta::loadIdentity(sys, clock); }
};

// The shapes a loaded identity must always have, whether read, repaired or newly made.
bool wellFormed(const brevanta::Identity& i) {
  return std::regex_match(i.id, std::regex("[0-9]{12}")) && std::regex_match(i.password, std::regex("[0-9]{8}")) &&
         std::regex_match(i.ownerSecret, std::regex("[0-9a-f]{32}"));
}

// Keeps only the permission bits. If stat fails, the zeroed struct makes this return 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(IdentityPath, EnvironmentThenInstalledCopyThenUserFolder) {
  platform::FakeSystemInfo sys;
  sys.env["TOVARELINK_IDENTITY_FILE"] = "/x/y.json";
  EXPECT_EQ(brevanta::identityPath(sys), "/x/y.json");
  sys.env.clear();
  // The installed executable selects the fixed system location, whatever the config folder is.
  sys.exe = sys.layout.installedExe;
  EXPECT_EQ(brevanta::identityPath(sys), "/var/lib/brevanta-remote/identity.json");
  sys.exe = "/home/test/brevanta-remote";
  EXPECT_EQ(brevanta::identityPath(sys), "/home/test/.config/Tovarelink/identity.json");
  // With no configuration folder, the identity falls back to the temporary folder.
  sys.configDir = "";
  EXPECT_EQ(brevanta::identityPath(sys), "/tmp/Tovarelink/identity.json");
}

TEST(Identity, NoFileCreatesOneInPrivateFolders) {
  Home h;
  auto id = h.load();
  EXPECT_TRUE(wellFormed(id));
  EXPECT_FALSE(id.unattended);
  std::string text = readAll(h.file);
  // The file is compact JSON with keys id, password, owner. A false unattended switch is left out.
  EXPECT_EQ(text, R"({"id":")" + id.id + R"(","password":")" + id.password + R"(","owner":")" + id.ownerSecret + R"("})");
  EXPECT_EQ(modeOf(h.file), 0600u);
  EXPECT_EQ(modeOf(h.dir / "cfg"), 0700u);
  // The temporary file is gone once the save is done.
  EXPECT_FALSE(std::filesystem::exists(h.file + ".tmp"));
  EXPECT_EQ(h.load(), id) << "the next start reads the same identity";
}

// No configuration folder: the identity falls back to the temporary folder, which every user of
// the computer may write to.
struct SharedTemp {
  TempDir dir;
  platform::FakeSystemInfo sys;
  FakeClock clock;
  std::string folder = dir / "Tovarelink";
  SharedTemp() {
    sys.exe = "/home/test/brevanta-remote";
    sys.configDir = "";
    sys.temp = dir.path().string();
  }
};

// A well-formed identity, so rejecting it can only be due to the folder it sits in.
const std::string planted = R"({"id":"111111111111","password":"22222222","owner":"0123456789abcdef0123456789abcdef"})";

TEST(Identity, TheSharedFallbackFolderIsUsedOnlyWhenItIsOurOwn) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder, const std::string& elsewhere)> plant;
  };
  std::vector<Case> cases = {
      {"open to everyone", [](const std::string& folder, const std::string&) {
         ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
       }},
      {"a link to a folder of ours", [](const std::string& folder, const std::string& elsewhere) {
         ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
         ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
       }},
  };
  // Handing a folder to another uid needs root, so this case only runs as root.
  if (::geteuid() == 0)  // only root can give a folder away
    cases.push_back({"another user's", [](const std::string& folder, const std::string&) {
                       ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
                       ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
                     }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedTemp t;
    c.plant(t.folder, t.dir / "elsewhere");
    writeAll(t.folder + "/identity.json", planted);
    auto id = brevanta::loadIdentity(t.sys, t.clock);
    EXPECT_TRUE(wellFormed(id));
    // A new identity is made instead of reading the planted file.
    EXPECT_NE(id.id, "111111111111") << "the planted identity was taken";
    // saveIdentity returns a util::Error that is true on failure. Here the save must fail, so the
    // planted file stays untouched.
    EXPECT_TRUE(brevanta::saveIdentity(id, t.sys)) << "saved into a folder another user controls";
    EXPECT_EQ(readAll(t.folder + "/identity.json"), planted);
  }

  // When the folder does not exist, it is created with mode 0700, and a second load reads back the
  // saved identity.
  SharedTemp fresh;  // none there yet: made ours, and used
  auto id = brevanta::loadIdentity(fresh.sys, fresh.clock);
  EXPECT_EQ(modeOf(fresh.folder), 0700u);
  EXPECT_EQ(brevanta::loadIdentity(fresh.sys, fresh.clock), id);
}

TEST(Identity, ALinkInPlaceOfTheTemporaryFileIsNotWrittenThrough) {
  SharedTemp t;
  ASSERT_EQ(::mkdir(t.folder.c_str(), 0700), 0);
  const std::string victim = t.dir / "victim.txt";
  writeAll(victim, "keep me");
  // A symlink sits where the temporary file goes. The save still succeeds, and the file the link
  // points to keeps its content.
  ASSERT_EQ(::symlink(victim.c_str(), (t.folder + "/identity.json.tmp").c_str()), 0);
  EXPECT_TRUE(brevanta::saveIdentity(brevanta::loadIdentity(t.sys, t.clock), t.sys));
  EXPECT_EQ(readAll(victim), "keep me");
}

TEST(Identity, RepairTable) {
  struct Case {
    const char* name;
    std::string content;
    bool keepsIdAndPassword;
  };
  // A bad id or password, text that is not JSON, or numbers in place of strings make a new
  // identity with the switch off. A missing or wrong owner keeps id and password and gets a fresh
  // owner. The capitalised keys in the last case are still read.
  const Case cases[] = {
      {"ID of 11 digits", R"({"id":"12345678901","password":"12345678","owner":"0123456789abcdef0123456789abcdef"})",
       false},
      {"letters in the password", R"({"id":"123456789012","password":"1234567a"})", false},
      {"not JSON", "garbage", false},
      {"wrong JSON type", R"({"id":123456789012,"password":"12345678"})", false},
      {"owner of 31 characters", R"({"id":"123456789012","password":"12345678","owner":"0123456789abcdef0123456789abcde"})",
       true},
      {"no owner", R"({"ID":"123456789012","Password":"12345678","unattended":true})", true},
  };
  for (const Case& c : cases) {
    Home h;
    std::filesystem::create_directories(h.dir / "cfg");
    writeAll(h.file, c.content);
    auto id = h.load();
    EXPECT_TRUE(wellFormed(id)) << c.name;
    if (c.keepsIdAndPassword) {
      EXPECT_EQ(id.id, "123456789012") << c.name;
      EXPECT_EQ(id.password, "12345678") << c.name;
    } else {
      EXPECT_NE(id.id, "123456789012") << c.name;
      EXPECT_FALSE(id.unattended) << c.name;
    }
    // A second load returning the same identity proves the repair was written to disk.
    EXPECT_EQ(h.load(), id) << c.name << ": the repair was saved";
  }
}

TEST(Identity, RepairKeepsTheUnattendedSwitchOfAValidFile) {
  Home h;
  std::filesystem::create_directories(h.dir / "cfg");
  // A missing owner forces a rewrite. The unattended switch survives it, and the unknown "extra"
  // field does not stop the file being read.
  writeAll(h.file, R"({"id":"123456789012","password":"12345678","unattended":true,"extra":1})");
  auto id = h.load();
  EXPECT_TRUE(id.unattended);
  EXPECT_NE(readAll(h.file).find(R"("unattended":true)"), std::string::npos);
}

TEST(Identity, ValidFileIsReadAsItIs) {
  Home h;
  std::filesystem::create_directories(h.dir / "cfg");
  // A password of all zeros is valid.
  std::string content = R"({"id":"123456789012","password":"00000000","owner":"0123456789abcdef0123456789abcdef"})";
  writeAll(h.file, content);
  auto id = h.load();
  EXPECT_EQ(id, (brevanta::Identity{"123456789012", "00000000", "0123456789abcdef0123456789abcdef", false}));
  // A file needing no repair is left byte for byte as it was.
  EXPECT_EQ(readAll(h.file), content) << "nothing to repair, nothing written";
}

TEST(Identity, SaveLeavesOutZeroOwnerAndSwitch) {
  Home h;
  // An empty owner and a false switch are both left out of the written file.
  ASSERT_FALSE(brevanta::saveIdentity({"123456789012", "12345678", "", false}, h.sys));
  EXPECT_EQ(readAll(h.file), R"({"id":"123456789012","password":"12345678"})");
  // Keys are written in the order id, password, owner, unattended.
  ASSERT_FALSE(brevanta::saveIdentity({"123456789012", "12345678", "ab", true}, h.sys));
  EXPECT_EQ(readAll(h.file), R"({"id":"123456789012","password":"12345678","owner":"ab","unattended":true})");
  EXPECT_FALSE(std::filesystem::exists(h.file + ".tmp"));
}

TEST(Identity, SaveNarrowsAnOlderTemporaryFile) {
  Home h;
  std::filesystem::create_directories(h.dir / "cfg");
  writeAll(h.file + ".tmp", "left over");
  ::chmod((h.file + ".tmp").c_str(), 0644);
  ASSERT_FALSE(brevanta::saveIdentity({"123456789012", "12345678", "", false}, h.sys));
  EXPECT_EQ(modeOf(h.file), 0600u);
}

TEST(Identity, SaveReportsAFolderThatCannotBeMade) {
  Home h;
  // A plain file named cfg blocks creation of the folder, and the error text names that path.
  writeAll(h.dir / "cfg", "a file where the folder belongs");
  util::Error e = brevanta::saveIdentity({"123456789012", "12345678", "", false}, h.sys);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("cfg"), std::string::npos);
}

TEST(Identity, UnsavableIdentityIsStillUsedForThisRun) {
  Home h;
  // A folder in place of the temporary file makes the save fail. The load still returns a usable
  // identity.
  std::filesystem::create_directories(h.file + ".tmp");  // the temporary file cannot be written
  auto id = h.load();
  EXPECT_TRUE(wellFormed(id));
}

TEST(IdentityDeathTest, UnreadableFileIsFatalAfterTenRetries) {
  Home h;
  std::filesystem::create_directories(h.file);  // a folder where the file belongs reads with an error
  // The load must exit with code 1 and this message. If it instead returned after some other
  // number of waits, exit code 3 fails the test.
  EXPECT_EXIT(
      {
        h.load();
        if (h.clock.waits().size() != 10) std::exit(3);
      },
      ::testing::ExitedWithCode(1), "identidade da máquina inacessível: ");
}

TEST(Identity, RetriesReadErrorsHalfASecondApart) {
  // The file becomes readable before the last of the ten retries.
  struct HealingClock final : testing_support::FakeClock {
    std::string path;
    bool waitFor(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds d,
                 std::stop_token stop, const std::function<bool()>& ready) override {
      bool r = FakeClock::waitFor(cv, lock, d, stop, ready);
      if (waits().size() == 10) {
        std::filesystem::remove(path);
        writeAll(path, R"({"id":"123456789012","password":"12345678"})");
      }
      return r;
    }
  } clock;
  Home h;
  clock.path = h.file;
  std::filesystem::create_directories(h.file);
  auto id = brevanta::loadIdentity(h.sys, clock);
  EXPECT_EQ(id.id, "123456789012");
  // Exactly ten waits of 500 ms come before the successful read.
  EXPECT_EQ(clock.waits(), std::vector<std::chrono::milliseconds>(10, std::chrono::milliseconds{500}));
}

TEST(RandomDigits, BytesAboveTheLastWholeDecadeAreSkipped) {
  // Bytes 0 to 249 give byte % 10, and 250 to 255 are skipped, so each digit comes from 25 byte
  // values. Here 0→0, 9→9, 10→0, 249→9, then 250, 251 and 255 are skipped, and 123→3, giving
  // "09093".
  EXPECT_EQ(brevanta::digitsFromBytes(std::vector<std::uint8_t>{0, 9, 10, 249, 250, 251, 255, 123}), "09093");
}

TEST(RandomDigits, LengthsAndAlphabets) {
  // A length of zero gives an empty string.
  EXPECT_EQ(brevanta::randomDigits(0), "");
  for (int n : {1, 8, 12, 100}) {
    std::string d = brevanta::randomDigits(n);
    EXPECT_TRUE(std::regex_match(d, std::regex("[0-9]*"))) << d;
    EXPECT_EQ(std::ssize(d), n);
  }
  std::string secret = brevanta::randomSecret();
  EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{48}")));
  // Two calls give different secrets.
  EXPECT_NE(secret, brevanta::randomSecret());
}

}  // namespace
