// The clipboard loop looks at the clipboard every 600 ms of real time: each test here waits for a
// few of those looks, no more.
#include "agent/clipboard.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "platform/fake/fake_clipboard.h"
#include "support/eventually.h"
#include "support/fake_sender.h"
#include "support/repeated.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::repeated;

struct Syncing {
  platform::FakeClipboard clip;
  testing_support::FakeSender sender;
  std::optional<brevanta::ClipboardSync> sync;
  std::jthread loop;  // last: stopped and joined first

  // The sync takes what the clipboard holds now as the starting point.
  void create() { sync.emplace(clip, sender); }
  void run() {
    loop = std::jthread([this](std::stop_token stop) { sync->run(stop); });
  }
  void start() {
    create();
    run();
  }
  // Waits until the loop has looked at the sequence number `n` more times from now.
  void awaitLooks(int n) {
    int from = clip.sequenceQueries();
    ASSERT_TRUE(eventually([&] { return clip.sequenceQueries() >= from + n; }, 3s));
  }
  std::vector<std::string> sentTexts() {
    std::vector<std::string> out;
    for (const wire::Message& m : sender.messages()) out.push_back(m.Type + ": " + m.Text);
    return out;
  }
};

TEST(ClipboardSync, OnlyChangesAfterTheSyncBeganAreSent) {
  struct Case {
    const char* name;
    bool copiedBefore;   // a copy made before the sync was created
    bool copiedBetween;  // one after it was created, before its loop first looked
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"held before the sync began stays local", true, false, {"clipboard: later"}},
      {"copied after the sync began is sent", false, true, {"clipboard: between", "clipboard: later"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Syncing s;
    if (c.copiedBefore) s.clip.copyLocally("before");
    s.create();
    if (c.copiedBetween) s.clip.copyLocally("between");
    s.run();
    s.awaitLooks(1);
    s.clip.copyLocally("later");
    ASSERT_TRUE(s.sender.awaitSent(c.sent.size()));
    EXPECT_EQ(s.sentTexts(), c.sent);
  }
}

TEST(ClipboardSync, ALocalCopyIsSentOnceAheadOfBulkData) {
  Syncing s;
  s.start();
  s.clip.copyLocally("abc");
  ASSERT_TRUE(s.sender.awaitSent(1));
  s.awaitLooks(1);  // a tick with the clipboard unchanged since: nothing more goes
  EXPECT_EQ(s.sentTexts(), std::vector<std::string>{"clipboard: abc"});
  EXPECT_FALSE(s.sender.sent().front().bulk);
}

TEST(ClipboardSync, ViewerTextIsWrittenAndNotEchoedBack) {
  Syncing s;
  s.start();
  s.sync->fromViewer("do técnico");
  ASSERT_TRUE(eventually([&] { return s.clip.writes() == std::vector<std::string>{"do técnico"}; }));
  s.awaitLooks(2);  // the look after the write, then a tick that would send it back
  s.clip.copyLocally("local");
  ASSERT_TRUE(s.sender.awaitSent(1));
  EXPECT_EQ(s.sentTexts(), std::vector<std::string>{"clipboard: local"}) << "the written text never went back";
}

TEST(ClipboardSync, ViewerTextsOverTheLimitOrBeyondTheQueueAreDropped) {
  Syncing s;
  s.create();
  // The limit counts characters: 262,144 two-byte characters fit, one more does not.
  const std::string longest = repeated("é", brevanta::maxClipboard);
  s.sync->fromViewer(longest + "é");
  s.sync->fromViewer(longest);
  for (const char* t : {"a", "b", "c", "d"}) s.sync->fromViewer(t);  // the queue holds four
  s.run();
  ASSERT_TRUE(eventually([&] { return s.clip.writes().size() >= 4; }));
  s.awaitLooks(2);  // the look after the last write, then a tick
  auto writes = s.clip.writes();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_TRUE(writes[0] == longest) << "the first write is the text at the limit";
  EXPECT_EQ(std::vector<std::string>(writes.begin() + 1, writes.end()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ClipboardSync, LocalTextOverTheLimitIsNotSent) {
  Syncing s;
  s.start();
  const std::string longest = repeated("é", brevanta::maxClipboard);
  int reads = s.clip.reads();
  s.clip.copyLocally(longest + "é");
  ASSERT_TRUE(eventually([&] { return s.clip.reads() > reads; }, 3s)) << "the loop read the copy";
  s.clip.copyLocally(longest);
  ASSERT_TRUE(s.sender.awaitSent(1));
  auto messages = s.sender.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].Text == longest) << "the first message is the text at the limit";
}

}  // namespace
