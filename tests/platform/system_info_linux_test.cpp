/*
 * Exercises the Linux system information backend through the process environment and the running
 * system: the interface language chosen from the locale variables, the configuration folder, the
 * UTC offset under POSIX zone rules, removing a variable, the program's own path, path comparison,
 * and the network adapters and host name. ScopedEnv changes variables for one test or one case and
 * puts the earlier values back when it goes out of scope, so no case sees another's settings.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "platform/system_info.h"

namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  // The old value is saved before every change, even for a name set twice; a null value unsets the
  // variable. Returning *this lets calls be chained.
  ScopedEnv& set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
    return *this;
  }
  // Restoring in reverse order undoes repeated sets correctly: with XDG_CONFIG_HOME set at 415 and
  // again at 417, the value saved at 417 ("/srv/cfg") is put back first, then the original.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LinuxSystemInfo, LanguageFromTheLocaleEnvironment) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::uint16_t primary;
  };
  // The last three cases set several variables to show precedence; "C" and no locale at all give
  // the same value as de_DE.UTF-8.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "pt_BR.UTF-8", 0x16},
      {nullptr, nullptr, nullptr, "pt_PT", 0x16},
      {nullptr, nullptr, nullptr, "es_MX.UTF-8", 0x0A},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", 0x09},
      {nullptr, nullptr, nullptr, "C", 0x09},
      {nullptr, nullptr, nullptr, nullptr, 0x09},
      {"es:pt", nullptr, nullptr, "pt_BR.UTF-8", 0x0A},   // LANGUAGE comes first, its first entry counts
      {nullptr, "pt_BR.UTF-8", "es_ES", "en_US", 0x16},  // then LC_ALL
      {nullptr, nullptr, "es_ES@euro", "pt_BR", 0x0A},    // then LC_MESSAGES
  };
  for (const Case& c : cases) {
    // A ScopedEnv per case, with all four variables always set or unset, so neither earlier cases
    // nor the outer environment leak in.
    ScopedEnv env;
    env.set("LANGUAGE", c.language).set("LC_ALL", c.lcAll).set("LC_MESSAGES", c.lcMessages).set("LANG", c.lang);
    // Only the low ten bits of the result are compared, against the primary field.
    EXPECT_EQ(platform::systemInfo().userDefaultUILanguage() & 0x3FF, c.primary) << (c.lang ? c.lang : "(none)");
  }
}

TEST(LinuxSystemInfo, UserConfigDirFollowsXdgThenHome) {
  ScopedEnv env;
  env.set("XDG_CONFIG_HOME", "/srv/cfg").set("HOME", "/home/ana");
  EXPECT_EQ(platform::systemInfo().userConfigDir(), "/srv/cfg");
  // A relative XDG_CONFIG_HOME is ignored, so the result falls back to HOME plus /.config.
  env.set("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(platform::systemInfo().userConfigDir(), "/home/ana/.config");
  env.set("XDG_CONFIG_HOME", nullptr).set("HOME", nullptr);
  EXPECT_EQ(platform::systemInfo().userConfigDir(), "");
}

TEST(LinuxSystemInfo, UtcOffsetFollowsTheZoneRulesOfEachInstant) {
  using namespace std::chrono;
  const sys_days winter = year{2026} / 1 / 15, summer = year{2026} / 7 / 15;
  struct Case {
    const char* tz;  // POSIX zone rules, which need no time-zone database
    sys_days day;
    seconds offset;
  };
  const Case cases[] = {
      {"UTC0", summer, seconds{0}},
      {"BRT3", winter, -hours{3}},
      {"IST-5:30", summer, hours{5} + minutes{30}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", winter, hours{1}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summer, hours{2}},
      {"NST3:30NDT,M3.2.0,M11.1.0", summer, -(hours{2} + minutes{30})},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set("TZ", c.tz);
    ::tzset();
    // Noon of the day keeps the instant away from any switch. POSIX offsets are written
    // west-positive: CET-1 gives +1 h, +2 h in summer; NST3:30 with daylight saving gives −3:30 +
    // 1 h = −2:30.
    EXPECT_EQ(platform::systemInfo().utcOffset(c.day + hours{12}), c.offset) << c.tz;
  }
  ::tzset();
}

TEST(LinuxSystemInfo, UnsetEnvironmentRemovesTheVariable) {
  ScopedEnv env;
  env.set("BREVANTA_TEST_SECRET", "s3cret");
  platform::systemInfo().unsetEnvironment("BREVANTA_TEST_SECRET");
  EXPECT_EQ(std::getenv("BREVANTA_TEST_SECRET"), nullptr);
}

TEST(LinuxSystemInfo, OwnExecutableAndCleanPathComparison) {
  auto& sys = platform::systemInfo();
  auto self = sys.executablePath();
  ASSERT_TRUE(self);
  // equivalent compares the files themselves, so differences in spelling between the two paths do
  // not matter.
  EXPECT_TRUE(std::filesystem::equivalent(*self, "/proc/self/exe"));
  // Repeated slashes and "." components must not matter, while a difference in letter case must.
  EXPECT_TRUE(sys.samePath("/opt//brevanta-remote/./brevanta-remote", "/opt/brevanta-remote/brevanta-remote"));
  EXPECT_FALSE(sys.samePath("/opt/Brevanta-Remote/brevanta-remote", "/opt/brevanta-remote/brevanta-remote"))
      << "Linux file names are case-sensitive";
}

TEST(LinuxSystemInfo, AdaptersIncludeLoopbackMarkedAsSuch) {
  auto adapters = platform::systemInfo().adapters();
  ASSERT_TRUE(adapters);
  auto lo = std::find_if(adapters->begin(), adapters->end(), [](const auto& a) { return a.name == "lo"; });
  ASSERT_NE(lo, adapters->end());
  EXPECT_TRUE(lo->loopback);
  EXPECT_FALSE(platform::systemInfo().hostName().empty());
}

}  // namespace
