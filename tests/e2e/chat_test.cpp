// The chat between the technician and the person at the computer, with the viewer on the relay.
#include <gtest/gtest.h>

#include <atomic>

#include "support/admitted_session.h"

namespace {

using namespace std::chrono_literals;
using testing_support::AdmittedSession;
using testing_support::eventually;

struct ChatSession : AdmittedSession {
  std::atomic<int> opened{0};
  std::string openedURL;

  explicit ChatSession(bool embedded = false)
      : AdmittedSession(brevanta::AgentSettings{"0.8.10", "", "", std::chrono::milliseconds{15000}, embedded}) {
    a->setPanelURL("http://127.0.0.1:47823/");
    a->openBrowser = [this](const std::string& url) {
      openedURL = url;
      ++opened;
    };
  }
  ~ChatSession() { a.reset(); }  // the agent's reader may still open a panel through this
  void techSays(const std::string& text) {
    wire::Message m;
    m.Type = "chat";
    m.Text = text;
    send(m);
  }
  // A technician line is recorded on the relay reader task: a numbered mark line sent after it
  // shows that everything before has been handled.
  void flush() {
    std::string mark = "mark " + std::to_string(++marks);
    techSays(mark);
    ASSERT_TRUE(eventually([&] {
      auto h = a->chatHistory();
      return !h.empty() && h.back().text == mark;
    }));
  }
  int marks = 0;
};

TEST(Chat, TechnicianLinesAreCleanedAndKeptToTheNewestTwoHundred) {
  ChatSession s;
  s.admit();
  s.techSays("   \n");
  s.techSays("  bom dia  ");
  s.flush();
  auto h = s.a->chatHistory();
  ASSERT_EQ(h.size(), 2u) << "white space alone records nothing";
  EXPECT_EQ(h[0].from, "tecnico");
  EXPECT_EQ(h[0].text, "bom dia");
  EXPECT_EQ(h[0].time, s.clock.wallNow());

  for (int i = 0; i < 197; ++i) s.techSays("linha " + std::to_string(i));
  s.flush();  // 200 lines now: nothing dropped yet
  EXPECT_EQ(s.a->chatHistory().front().text, "bom dia");
  s.flush();  // the 201st drops the oldest
  h = s.a->chatHistory();
  EXPECT_EQ(h.size(), 200u);
  EXPECT_EQ(h.front().text, "mark 1") << "\"bom dia\" was the oldest";
  EXPECT_EQ(s.a->status().Size, 200);
}

TEST(Chat, LocalLinesAreNotTrimmedUntilTheTechnicianWrites) {
  ChatSession s;
  s.admit();
  for (int i = 0; i < 250; ++i) ASSERT_FALSE(s.a->chatFromLocal("local " + std::to_string(i)));
  EXPECT_EQ(s.a->chatHistory().size(), 250u);
  s.flush();
  auto h = s.a->chatHistory();
  ASSERT_EQ(h.size(), 200u);
  EXPECT_EQ(h.front().text, "local 51");
  EXPECT_EQ(h.back().from, "tecnico");
}

TEST(Chat, ViewerReceivesALocalLineWithTypeAndTextOnly) {
  ChatSession s;
  s.admit();
  ASSERT_FALSE(s.a->chatFromLocal("  pode entrar\naqui  "));
  EXPECT_EQ(s.nextJSON(), R"({"type":"chat","text":"pode entrar\naqui"})");
  ASSERT_FALSE(s.a->chatFromLocal(" \t "));  // nothing recorded, nothing sent, still a success
  ASSERT_FALSE(s.a->chatFromLocal("ok"));
  EXPECT_EQ(s.nextMessage().Text, "ok");
  auto h = s.a->chatHistory();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].from, "local");
}

TEST(Chat, LocalLineWithoutASessionIsKeptAndReportsTheFailure) {
  ChatSession s;  // never admitted
  util::Error e = s.a->chatFromLocal("alguém aí?");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "sem sessão");
  auto h = s.a->chatHistory();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].from, "local");
  EXPECT_EQ(h[0].text, "alguém aí?");
}

TEST(Chat, TechnicianOpensThePanelOnlyWhenNoPanelHasAskedForFiveSeconds) {
  ChatSession s;
  s.admit();
  s.techSays("nunca houve painel");
  s.flush();
  EXPECT_EQ(s.opened, 1) << "two lines in a row open one window";
  // The browser's command line shows a single-use launch code, never the panel token.
  const std::string prefix = "http://127.0.0.1:47823/#c=";
  ASSERT_TRUE(s.openedURL.starts_with(prefix)) << s.openedURL;
  EXPECT_TRUE(s.a->redeemLaunchCode(s.openedURL.substr(prefix.size())));

  s.a->panelPolled();
  s.clock.advance(5s);
  s.flush();
  EXPECT_EQ(s.opened, 1) << "exactly 5 s is still a showing panel";
  s.clock.advance(1ms);
  s.techSays("   ");
  s.flush();
  EXPECT_EQ(s.opened, 2) << "only the mark opened it: an empty line does nothing";
  s.clock.advance(5001ms);
  s.flush();
  EXPECT_EQ(s.opened, 3) << "a window opened 5 s ago and never polling is not showing";
}

TEST(Chat, EmbeddedAgentNeverOpensAWindow) {
  ChatSession s(/*embedded=*/true);
  s.admit();
  s.flush();
  EXPECT_EQ(s.opened, 0);
}

TEST(Chat, EndingTheSessionEmptiesTheHistory) {
  ChatSession s;
  s.admit();
  s.flush();
  ASSERT_FALSE(s.a->chatFromLocal("tchau"));
  s.a->endViewer();
  EXPECT_TRUE(s.a->chatHistory().empty());
  EXPECT_EQ(s.a->status().Size, 0);
  EXPECT_EQ(brevanta::chatJSON(s.a->chatHistory()), "null");
}

}  // namespace
