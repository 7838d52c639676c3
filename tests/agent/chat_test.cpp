#include "agent/chat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/repeated.h"

namespace {

using testing_support::repeated;

TEST(CleanChat, TrimsTheEndsAndCutsAtTwoThousandCharacters) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"white space only", "   \n", ""},
      {"ends trimmed, inside kept", "  oi,\n  tudo bem?\t ", "oi,\n  tudo bem?"},
      {"exactly 2000 characters", repeated("é", 2000), repeated("é", 2000)},
      {"2500 characters", repeated("ç", 2500), repeated("ç", 2000)},
      {"counted after trimming", "  " + repeated("a", 2000) + "  ", repeated("a", 2000)},
      {"four-byte characters count once", repeated("\xf0\x9f\x98\x80", 2001), repeated("\xf0\x9f\x98\x80", 2000)},
  };
  for (const Case& c : cases) EXPECT_EQ(brevanta::cleanChat(c.in), c.out) << c.name;
}

TEST(ChatJSON, EmptyHistoryIsNullAndLinesCarryLocalTimes) {
  EXPECT_EQ(brevanta::chatJSON({}), "null");
  ::setenv("TZ", "BRT3", 1);
  ::tzset();
  using namespace std::chrono;
  auto at = sys_days{year{2026} / 12 / 15} + hours{13};
  std::vector<brevanta::chatMsg> history{{"tecnico", "<b>oi</b> & tchau", at}, {"local", "ok", at + milliseconds{5}}};
  EXPECT_EQ(brevanta::chatJSON(history),
            R"([{"from":"tecnico","text":"\u003cb\u003eoi\u003c/b\u003e \u0026 tchau","time":"2026-12-15T10:00:00-03:00"},)"
            R"({"from":"local","text":"ok","time":"2026-12-15T10:00:00.005-03:00"}])");
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
