/*
 * Tests the chat of a session. cleanChat trims a line and cuts it by characters, not bytes.
 * chatJSON renders the history with local times and escaped markup. ChatLog keeps a bounded
 * history and opens the panel for a technician's line only after a quiet period. A fake clock with
 * autoAdvance off drives every time rule.
 */
#include "agent/chat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/repeated.h"

namespace {

using testing_support::repeated;

// Lengths count characters, not bytes: 2000 two-byte "é" are kept whole, and 2001 four-byte
// characters lose only the last one.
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

// An empty history is rendered as JSON null rather than an empty array.
TEST(ChatJSON, EmptyHistoryIsNullAndLinesCarryLocalTimes) {
  EXPECT_EQ(brevanta::chatJSON({}), "null");
  ::setenv("TZ", "BRT3", 1);
  ::tzset();
  using namespace std::chrono;
  auto at = sys_days{year{2026} / 12 / 15} + hours{13};
  std::vector<brevanta::ChatLine> history{{"tecnico", "<b>oi</b> & tchau", at}, {"local", "ok", at + milliseconds{5}}};
  EXPECT_EQ(brevanta::chatJSON(history),
            R"([{"from":"tecnico","text":"\u003cb\u003eoi\u003c/b\u003e \u0026 tchau","time":"2026-12-15T10:00:00-03:00"},)"
            R"({"from":"local","text":"ok","time":"2026-12-15T10:00:00.005-03:00"}])");
  ::unsetenv("TZ");
  ::tzset();
}

// The log a session keeps, on a clock that moves only when a test says so.
struct Log {
  testing_support::FakeClock clock;
  brevanta::ChatLog log;
  std::vector<std::string> opened;  // the address of every panel opened

  // Every opened panel address is recorded instead of being opened, and a panel address is known
  // from the start.
  explicit Log(bool embedded = false) : log(clock, embedded) {
    clock.autoAdvance = false;
    log.setOpenPanel([this](const std::string& url) { opened.push_back(url); });
    log.setPanelURL("http://127.0.0.1:47823/");
  }
  std::string front() { return log.history().front().text; }
};

TEST(ChatLog, TechnicianLinesKeepTheNewestTwoHundredAndLocalLinesWaitForThem) {
  Log l;
  // Local lines are never cut down on their own: 250 of them are all kept.
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(l.log.fromLocal("local " + std::to_string(i)));
  EXPECT_EQ(l.log.size(), 250u) << "the person's own lines trim nothing";
  l.log.fromTechnician("   ");
  EXPECT_EQ(l.log.size(), 250u) << "a blank line is not recorded and trims nothing";
  l.log.fromTechnician("  bom dia ");
  auto h = l.log.history();
  // A technician's line trims the history to the newest 200. With 251 lines the first 51 go, so
  // the oldest kept is "local 51", and one more line makes it "local 52".
  ASSERT_EQ(h.size(), 200u);
  EXPECT_EQ(h.front().text, "local 51");
  EXPECT_EQ(h.back().from, brevanta::chatFromTechnician);
  EXPECT_EQ(h.back().text, "bom dia");
  // A line's time comes from the clock's wall time.
  EXPECT_EQ(h.back().time, l.clock.wallNow());

  l.log.fromTechnician("mais uma");
  EXPECT_EQ(l.log.size(), 200u);
  EXPECT_EQ(l.front(), "local 52");
}

TEST(ChatLog, LocalLinesAreCleanedAndBlankOnesAreNotKept) {
  Log l;
  EXPECT_EQ(l.log.fromLocal("  pode entrar\n "), std::optional<std::string>("pode entrar"));
  EXPECT_EQ(l.log.fromLocal(" \t\n"), std::nullopt);
  auto h = l.log.history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].from, brevanta::chatFromLocalUser);
  EXPECT_EQ(h[0].text, "pode entrar");
  EXPECT_TRUE(l.opened.empty()) << "only the technician's lines open the panel";
}

// The panel opens only when the quiet time is strictly over 5 s: exactly 5 s does not open it, and
// 5 s and 1 ms does. A panel that never asked counts as quiet. A blank line, an unknown address or
// an embedded log opens nothing.
TEST(ChatLog, ATechnicianLineOpensThePanelOnlyWhenNoneHasAskedForFiveSeconds) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool embedded;
    bool polled;  // a panel asked for the status, `quiet` before the line
    std::chrono::milliseconds quiet;
    std::string url;
    std::string line;
    bool opens;
  };
  const std::string url = "http://127.0.0.1:47823/";
  const Case cases[] = {
      {"no panel has ever asked", false, false, 0ms, url, "oi", true},
      {"asked just now", false, true, 0ms, url, "oi", false},
      {"asked exactly 5 s ago", false, true, 5s, url, "oi", false},
      {"quiet for 5 s and 1 ms", false, true, 5001ms, url, "oi", true},
      {"panel address not known yet", false, false, 0ms, "", "oi", false},
      {"blank line", false, false, 0ms, url, " \n ", false},
      {"embedded in another application", true, false, 0ms, url, "oi", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log l(c.embedded);
    // This replaces the address the Log fixture set, which is how the empty-address case is made.
    l.log.setPanelURL(c.url);
    if (c.polled) {
      l.log.panelPolled();
      EXPECT_EQ(l.log.panelLastSeen(), l.clock.now());
    }
    l.clock.advance(c.quiet);
    l.log.fromTechnician(c.line);
    EXPECT_EQ(l.opened, c.opens ? std::vector<std::string>{url} : std::vector<std::string>{});
  }
}

TEST(ChatLog, ABurstOfLinesOpensOneWindowPerQuietPeriod) {
  using namespace std::chrono_literals;
  Log l(false);
  l.log.setPanelURL("http://127.0.0.1:47823/");
  // Fifty lines at the same instant open one window.
  for (int i = 0; i < 50; ++i) l.log.fromTechnician("linha");
  EXPECT_EQ(l.opened.size(), 1u);
  // Opening counts as contact, like a poll: 5 s later nothing opens, and 1 ms more opens the
  // second window.
  l.clock.advance(5s);
  l.log.fromTechnician("linha");
  EXPECT_EQ(l.opened.size(), 1u);
  l.clock.advance(1ms);
  l.log.fromTechnician("linha");
  EXPECT_EQ(l.opened.size(), 2u);
}

TEST(ChatLog, ClearEndsTheHistory) {
  Log l;
  l.log.fromTechnician("oi");
  ASSERT_TRUE(l.log.fromLocal("tchau"));
  // After clear the history renders as null again, and new lines are still recorded.
  l.log.clear();
  EXPECT_EQ(l.log.size(), 0u);
  EXPECT_EQ(brevanta::chatJSON(l.log.history()), "null");
  l.log.fromTechnician("de novo");
  EXPECT_EQ(l.front(), "de novo") << "the log goes on after a clear";
}

}  // namespace
