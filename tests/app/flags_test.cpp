#include "app/flags.h"

#include <gtest/gtest.h>

namespace {

using brevanta::parseFlags;

TEST(Flags, FormsAndDefaults) {
  auto none = parseFlags({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->listen, "127.0.0.1:47823");
  EXPECT_FALSE(none->embedded);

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

TEST(Flags, HelpListsEveryFlagWithItsText) {
  std::string help = brevanta::flagHelp("brevanta-remote");
  for (const char* text : {"URL wss:// do relay", "endereço da interface local", "não abrir navegador",
                           "rodar como serviço do Windows", "-update-watchdog"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
}

}  // namespace
