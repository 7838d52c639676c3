/*
 * Checks parseFlags on the agent's command line: the defaults with no arguments, names with one or
 * two dashes taking a value as the next argument or after "=", booleans given bare or as
 * "=true"/"=false", refusal of malformed arguments, the listen address with its port range, and
 * the help text.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace {

using brevanta::parseFlags;

TEST(Flags, FormsAndDefaults) {
  auto none = parseFlags({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->listen, "127.0.0.1:47823");
  EXPECT_FALSE(none->embedded);

  // Each of these three spellings must give the same relay, noBrowser and session.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-relay", "wss://r/remote", "--no-browser"},
           {"--relay=wss://r/remote", "-no-browser=true"},
           {"-relay=wss://r/remote", "--no-browser", "--session=false"},
       }) {
    auto f = parseFlags(args);
    ASSERT_TRUE(f) << args[0];
    EXPECT_EQ(f->relay, "wss://r/remote");
    EXPECT_TRUE(f->noBrowser);
    EXPECT_FALSE(f->session);
  }
  // Every boolean flag given bare must read as true.
  auto all = parseFlags({"-listen", "127.0.0.1:0", "-install", "-uninstall", "-from", "x.json", "-service", "-session",
                         "-update-watchdog", "-embedded"});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->listen, "127.0.0.1:0");
  EXPECT_EQ(all->from, "x.json");
  EXPECT_TRUE(all->install && all->uninstall && all->service && all->session && all->updateWatchdog && all->embedded);
}

TEST(Flags, MalformedCommandLines) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-unknown"}, {"-relay"}, {"relay"}, {"---relay=x"}, {"-no-browser=maybe"}, {"-"}, {"-=x"}}) {
    EXPECT_FALSE(parseFlags(args)) << args[0];
  }
}

TEST(Flags, ListenTakesAnAddressAndAPortInRange) {
  struct Case {
    const char* value;
    std::optional<std::pair<std::string, unsigned short>> parsed;
  };
  const Case cases[] = {
      {"127.0.0.1:47823", std::pair{"127.0.0.1", 47823}},
      {"localhost:1", std::pair{"127.0.0.1", 1}},
      {":8080", std::pair{"127.0.0.1", 8080}},
      {"[::1]:0", std::pair{"::1", 0}},
      {"127.0.0.1:65535", std::pair{"127.0.0.1", 65535}},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:70000", std::nullopt},  // not 4464
      {"127.0.0.1:-1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"abc", std::nullopt},
      {"nohost:1", std::nullopt},
      {"127.0.0.1:99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto flags = parseFlags({"-listen", c.value});
    // A value must either parse in both places or be refused by parseFlags.
    ASSERT_EQ(flags.has_value(), c.parsed.has_value());
    if (!c.parsed) continue;
    auto listen = brevanta::parseListenAddress(flags->listen);
    ASSERT_TRUE(listen);
    EXPECT_EQ(listen->host, c.parsed->first);
    EXPECT_EQ(listen->port, c.parsed->second);
  }
}

TEST(Flags, HelpListsEveryFlagWithItsText) {
  std::string help = brevanta::flagHelp("brevanta-remote");
  // The help for the given program name must contain each flag's text.
  for (const char* text : {"URL wss:// do relay", "endereço da interface local", "não abrir navegador",
                           "rodar como serviço do Windows", "-update-watchdog"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
}

}  // namespace
