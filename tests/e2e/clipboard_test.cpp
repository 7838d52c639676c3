// Clipboard sync with a viewer through the relay, on a scripted local clipboard.
#include <gtest/gtest.h>

#include "platform/fake/fake_clipboard.h"
#include "support/admitted_session.h"
#include "support/repeated.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

using testing_support::repeated;

struct Session : testing_support::AdmittedSession {
  platform::FakeClipboard clip;

  // The loop polls the clipboard on its own clock: the real one here.
  Session() : AdmittedSession({"0.8.10", "", ""}, &util::realClock()) { a->setDesktop(brevanta::Desktop{nullptr, nullptr, &clip}); }
  ~Session() { a.reset(); }  // the agent's clipboard loop uses the clipboard
  void admit() {
    AdmittedSession::admit();
    ASSERT_TRUE(eventually([&] { return clip.sequenceQueries() > 0; })) << "the loop has started";
  }
  // Waits until the loop has looked at the sequence number `n` more times from now.
  void awaitQueries(int n) {
    int from = clip.sequenceQueries();
    ASSERT_TRUE(eventually([&] { return clip.sequenceQueries() >= from + n; }, 3s));
  }
  // The text of the next "clipboard" message the viewer receives.
  std::string nextClipboard() {
    auto f = v->readSealed();
    EXPECT_TRUE(f) << f.error().text();
    if (!f || f->kind != secure::KindJSON) return "(no message)";
    auto m = wire::Unmarshal(std::string(f->payload.begin(), f->payload.end()));
    EXPECT_TRUE(m && m->Type == "clipboard");
    return m ? m->Text : "(not JSON)";
  }
  void sendClipboard(const std::string& text) {
    wire::Message m;
    m.Type = "clipboard";
    m.Text = text;
    ASSERT_FALSE(v->sendJSON(m));
  }
};

TEST(Clipboard, ContentAtApprovalStaysLocalAndALaterCopyIsSent) {
  Session s;
  s.clip.copyLocally("copied before the technician came");
  s.admit();
  s.awaitQueries(1);  // a tick has seen the clipboard unchanged
  s.clip.copyLocally("abc");
  EXPECT_EQ(s.nextClipboard(), "abc");
}

TEST(Clipboard, ViewerTextIsWrittenLocallyAndNotEchoed) {
  Session s;
  s.admit();
  s.sendClipboard("from the technician");
  ASSERT_TRUE(eventually([&] { return s.clip.writes() == std::vector<std::string>{"from the technician"}; }));
  s.awaitQueries(2);  // the look after the write, then a tick that would echo it
  s.clip.copyLocally("local");
  EXPECT_EQ(s.nextClipboard(), "local") << "nothing came before the next local copy";
}

TEST(Clipboard, AFailedWriteLosesThatTextOnly) {
  Session s;
  s.admit();
  s.clip.failWrites({util::Error("área de transferência ocupada")});
  s.sendClipboard("lost");
  s.sendClipboard("kept");
  ASSERT_TRUE(eventually([&] { return s.clip.writes() == std::vector<std::string>{"kept"}; }));
  EXPECT_EQ(s.clip.failedWrites(), 1);
  s.awaitQueries(2);
  s.clip.copyLocally("still in sync");
  EXPECT_EQ(s.nextClipboard(), "still in sync");
}

TEST(Clipboard, OnlyNonEmptyTextWithinTheLimitIsSent) {
  Session s;
  s.admit();
  // The limit counts characters: 262,144 two-byte characters fit, one more does not.
  const std::optional<std::string> notSent[] = {
      std::nullopt,  // an image or files
      "",
      std::string(brevanta::maxClipboard + 1, 'a'),
      repeated("é", brevanta::maxClipboard + 1),
  };
  for (const auto& content : notSent) {
    int reads = s.clip.reads();
    s.clip.copyLocally(content);
    ASSERT_TRUE(eventually([&] { return s.clip.reads() > reads; }, 3s));
  }
  const std::string longest = repeated("é", brevanta::maxClipboard);
  s.clip.copyLocally(longest);
  std::string received = s.nextClipboard();
  EXPECT_EQ(received.size(), longest.size()) << "the first message is the text at the limit";
  EXPECT_TRUE(received == longest);
}

TEST(Clipboard, LoopEndsWithTheViewer) {
  Session s;
  s.admit();
  s.v.reset();
  ASSERT_TRUE(eventually([&] { return s.a->stateWord() == brevanta::stateReady; }));
  // A running loop looks at the sequence number every 600 ms; an ended one never again.
  auto quietForATick = [&] {
    int q = s.clip.sequenceQueries();
    std::this_thread::sleep_for(brevanta::clipboardTick + 100ms);
    return s.clip.sequenceQueries() == q;
  };
  EXPECT_TRUE(eventually(quietForATick, 3s));
}

}  // namespace
