// The stream ticks every 66 ms of real time; the viewer's acknowledgements are timed on a clock
// the test moves. Each test waits for a few frames only.
#include "agent/screen_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/system_info.h"
#include "secure/channel.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/fake_sender.h"
#include "support/scripted_frames.h"
#include "util/bytes.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::ScriptedFrames;

// What the stream told the panel, in order; a run of "worked" counts once.
class RecordedReport final : public brevanta::StreamReport {
 public:
  // Only a run of successes is merged. A failure or an announcement between two successes keeps
  // both "worked" entries.
  void captureFailed(const std::string& text) override { add("failed: " + text); }
  void captureWorked() override { add("worked"); }
  void screenAnnounced(int width, int height) override {
    add("announced " + std::to_string(width) + "x" + std::to_string(height));
  }
  std::vector<std::string> events() {
    std::lock_guard g(m_);
    return events_;
  }

 private:
  void add(std::string e) {
    std::lock_guard g(m_);
    // Merges a "worked" only with the entry just before it, so the event log stays short while
    // capture keeps succeeding.
    if (e == "worked" && !events_.empty() && events_.back() == e) return;
    events_.push_back(std::move(e));
  }
  std::mutex m_;
  std::vector<std::string> events_;
};

struct Streaming {
  ScriptedFrames frames;
  testing_support::FakeSender sender;
  testing_support::FakeClock clock;
  RecordedReport report;
  std::optional<brevanta::ScreenStream> stream;
  // Declared last so it is destroyed first: the jthread destructor requests a stop and joins
  // before the stream and its fakes go away.
  std::jthread loop;  // last: stopped and joined first
  std::size_t read = 0;  // items of sender.sent() taken by next()

  void start() {
    stream.emplace(frames, sender, clock, report);
    loop = std::jthread([this](std::stop_token stop) { stream->run(stop); });
  }
  void stop() {
    loop.request_stop();
    loop.join();
  }

  // The next item the stream sent: "screen 1920x1080 monitor 0/1" or "frame jpeg 1920 q62", with
  // " (urgent)" when it did not go on the bulk lane; empty when none came.
  std::string next() {
    // Waits until the sender has read + 1 items and returns the next one. It gives an empty string
    // if it times out, and the callers treat that as a missing frame.
    if (!sender.awaitSent(read + 1)) return "";
    auto s = sender.sent().at(read++);
    std::string out;
    if (s.kind == secure::KindFrame) {
      out = "frame " + s.payload;
    } else {
      // A payload that fails to unmarshal becomes a default message, so the comparison fails
      // visibly instead of throwing.
      auto m = wire::Unmarshal(s.payload).value_or(wire::Message{});
      out = m.Type + " " + std::to_string(m.Width) + "x" + std::to_string(m.Height) + " monitor " +
            std::to_string(m.Monitor) + "/" + std::to_string(m.Monitors);
    }
    return s.bulk ? out : out + " (urgent)";
  }
};

TEST(ScreenStream, TheAnnouncementAndItsFrameGoAsOneBulkBatch) {
  Streaming s;
  s.frames.changing = true;
  // Room for one batch means the announcement and its frame must travel together. The second batch
  // is then held, which bulkWaiting reports.
  s.sender.limitBulk(1);  // room for one batch
  s.start();
  ASSERT_TRUE(eventually([&] { return s.sender.bulkWaiting() == 1; })) << "the second batch waits for room";
  EXPECT_EQ(s.next(), "screen 1920x1080 monitor 0/1");
  EXPECT_EQ(s.next(), "frame jpeg 1920 q62");
  EXPECT_EQ(s.sender.sent().size(), 2u);

  auto screen = s.sender.messages().front();
  EXPECT_EQ(screen.Platform, platform::platformName());
  EXPECT_EQ(screen.Caps, brevanta::agentCaps);
  EXPECT_EQ(s.stream->announcedSize().width, 1920);
  EXPECT_EQ(s.stream->announcedSize().height, 1080);
  // The announcement falls between two successful captures, so both "worked" entries stay in the
  // log.
  EXPECT_EQ(s.report.events(), (std::vector<std::string>{"worked", "announced 1920x1080", "worked"}));

  s.sender.addRoom(1);
  // Once room is added, only a frame follows: the size is unchanged, so no new screen message
  // comes before it.
  EXPECT_EQ(s.next(), "frame jpeg 1920 q62") << "an unchanged size is not announced again";
}

// Acknowledges every frame the stream sends, `delay` after it on the test's clock, until a frame
// comes after a new announcement; the frames acknowledged before it.
int acknowledgeUntilAnnounced(Streaming& s, std::chrono::milliseconds delay, int limit,
                              std::string* announced) {
  // Each frame is acknowledged after `delay` on the fake clock, so the stream measures that delay.
  // When a screen message comes, it and its frame are returned and the loop stops.
  for (int acks = 0; acks < limit; ++acks) {
    std::string item = s.next();
    if (item.starts_with("screen")) {
      *announced = item + ", " + s.next();
      return acks;
    }
    if (!item.starts_with("frame")) {
      ADD_FAILURE() << "no frame came";
      return acks;
    }
    s.clock.advance(delay);
    s.stream->onAck();
  }
  // Reaching the limit without an announcement leaves `announced` unchanged, which the caller
  // reads as the level held.
  return limit;
}

TEST(ScreenStream, AcknowledgementDelaysChooseTheLevel) {
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;
    std::string announced;  // the next announcement and its frame; empty: none within eight acks
  };
  const Case cases[] = {
      {"late acknowledgements step the picture down", 300ms,
       "screen 1600x900 monitor 0/1, frame jpeg 1600 q55"},
      {"prompt ones keep it", 10ms, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streaming s;
    s.frames.changing = true;
    s.start();
    ASSERT_EQ(s.next(), "screen 1920x1080 monitor 0/1");
    std::string announced;
    int acks = acknowledgeUntilAnnounced(s, c.delay, 8, &announced);
    EXPECT_EQ(announced, c.announced);
    if (!c.announced.empty()) {
      EXPECT_GE(acks, 3) << "three slow acknowledgements make a step";
    }
  }
}

TEST(ScreenStream, ANewStreamStartsAtTheTopLevel) {
  Streaming s;
  s.frames.changing = true;
  s.start();
  ASSERT_EQ(s.next(), "screen 1920x1080 monitor 0/1");
  std::string announced;
  acknowledgeUntilAnnounced(s, 300ms, 8, &announced);
  ASSERT_EQ(announced, "screen 1600x900 monitor 0/1, frame jpeg 1600 q55");

  s.stop();
  // Skips everything the first stream sent, so next() starts with what the new stream sends.
  s.read = s.sender.sent().size();
  s.start();
  // The new stream starts again at 1920 and q62, even though the old one had stepped down.
  EXPECT_EQ(s.next(), "screen 1920x1080 monitor 0/1");
  EXPECT_EQ(s.next(), "frame jpeg 1920 q62");
}

TEST(ScreenStream, CaptureFailuresAreReportedAndTheNextCaptureClearsThem) {
  Streaming s;
  s.frames.failures = 1;
  s.start();
  EXPECT_EQ(s.next(), "screen 1920x1080 monitor 0/1");
  EXPECT_EQ(s.next(), "frame jpeg 1920 q62");
  auto events = s.report.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
            (std::vector<std::string>{"failed: BitBlt falhou", "worked", "announced 1920x1080"}));
}

TEST(ScreenStream, ChoosingAnotherMonitorAnnouncesItAndResendsAStillScreen) {
  Streaming s;
  s.frames.monitors = 2;
  s.start();
  EXPECT_EQ(s.next(), "screen 1920x1080 monitor 0/2");
  EXPECT_EQ(s.next(), "frame jpeg 1920 q62");

  // Only 0 and 1 are valid with two monitors, so 2 and -1 are refused and the selection stays 0.
  EXPECT_FALSE(s.stream->selectMonitor(2));
  EXPECT_FALSE(s.stream->selectMonitor(-1));
  int captures = s.frames.captures;
  // Waits for two more captures, so the stream has had time to send if it would. The screen is
  // still, so no frame is expected.
  ASSERT_TRUE(eventually([&] { return s.frames.captures >= captures + 2; }));
  EXPECT_EQ(s.sender.sent().size(), 2u) << "a still screen sends nothing, and no monitor was chosen";
  EXPECT_EQ(s.frames.selected.load(), 0);

  EXPECT_TRUE(s.stream->selectMonitor(1));
  // A valid choice is announced with its index, and a frame of the unchanged screen is sent again.
  EXPECT_EQ(s.next(), "screen 1920x1080 monitor 1/2");
  EXPECT_EQ(s.next(), "frame jpeg 1920 q62");
}

TEST(ScreenStream, EndsOnItsOwnWhenNothingCanBeSent) {
  Streaming s;
  // The sender refuses everything, and run() must return without any stop request. The loop here
  // is local so the test can see the run end.
  s.sender.leave();
  std::atomic<bool> ended{false};
  s.stream.emplace(s.frames, s.sender, s.clock, s.report);
  std::jthread loop([&](std::stop_token stop) {
    s.stream->run(stop);
    ended = true;
  });
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
}

}  // namespace
