// The screen stream to a viewer through the relay, with a scripted picture source.
#include <gtest/gtest.h>

#include "support/admitted_session.h"
#include "support/scripted_frames.h"
#include "util/bytes.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::ScriptedFrames;

// The agent's clock stands still unless a test advances it.
struct Session : testing_support::AdmittedSession {
  // Declared in this derived struct, frames is destroyed before the base members, which is why the
  // destructor resets a first.
  ScriptedFrames frames;

  // Only a frame source is given, so the desktop has no second or third part in these tests.
  Session() { a->setDesktop(brevanta::Desktop{&frames, nullptr, nullptr}); }
  ~Session() { a.reset(); }  // the agent's stream uses the frames
  // Reads one sealed message from v and checks it is a frame; a failed read is recorded without
  // stopping the test and yields an empty string.
  std::string nextFrame() {
    auto f = v->readSealed();
    EXPECT_TRUE(f) << f.error().text();
    EXPECT_EQ(f ? f->kind : 0, secure::KindFrame);
    return f ? std::string(f->payload.begin(), f->payload.end()) : "";
  }
  // The ack is a plain JSON message of type "ack"; the ASSERT returns from this void helper if
  // sending fails.
  void ack() {
    wire::Message m;
    m.Type = "ack";
    ASSERT_FALSE(v->sendJSON(m));
  }
};

TEST(Stream, FirstFrameIsAnnouncedAndAStillScreenSendsNothingMore) {
  Session s;
  s.admit();
  auto screen = s.nextMessage();
  EXPECT_EQ(screen.Type, "screen");
  EXPECT_EQ(screen.Platform, "linux");
  EXPECT_EQ(screen.Width, 1920);
  EXPECT_EQ(screen.Height, 1080);
  EXPECT_EQ(screen.Monitors, 1);
  EXPECT_EQ(screen.Caps, brevanta::agentCaps);
  // The first frame comes at the starting level, full width 1920 and q62, right after the screen
  // announcement.
  EXPECT_EQ(s.nextFrame(), "jpeg 1920 q62");
  // The capture count is sampled so the 400 ms wait below can prove the source kept being read
  // while nothing was sent.
  int before = s.frames.captures;
  EXPECT_FALSE(s.v->readSealed(400ms)) << "a still screen sends nothing";  // (the timed-out read closes the viewer)
  EXPECT_GT(s.frames.captures, before + 2) << "but is still looked at every tick";
}

TEST(Stream, SlowAcknowledgementsLowerTheLevelAndAnnounceTheNewSize) {
  Session s;
  // With changing set the scripted source keeps producing new pictures, so frames keep going out.
  s.frames.changing = true;
  s.admit();
  EXPECT_EQ(s.nextMessage().Width, 1920);
  // Each pass reads one message: a frame leads to a late ack, and the first JSON message is taken
  // as the new screen announcement; forty passes bound the wait.
  for (int i = 0; i < 40; ++i) {
    auto f = s.v->readSealed();
    ASSERT_TRUE(f) << f.error().text();
    if (f->kind == secure::KindJSON) {
      auto m = wire::Unmarshal(std::string(f->payload.begin(), f->payload.end()));
      ASSERT_TRUE(m);
      EXPECT_EQ(m->Width, 1600) << "one step down after three slow acknowledgements";
      EXPECT_EQ(s.nextFrame(), "jpeg 1600 q55");
      return;
    }
    s.clock.advance(300ms);  // every acknowledgement arrives late
    s.ack();
  }
  FAIL() << "the level never moved";
}

// No ack is ever sent, yet every frame in the loop stays at 1920 and q62 and keeps arriving.
TEST(Stream, WithoutAcknowledgementsTwoFramesInFlightDoNotHoldItBack) {
  Session s;
  s.frames.changing = true;
  s.admit();
  s.nextMessage();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.nextFrame(), "jpeg 1920 q62") << i;
}

TEST(Stream, UnacknowledgedFramesHoldTheStreamUntilTheGraceHasPassed) {
  Session s;
  s.frames.changing = true;
  s.admit();
  s.nextMessage();
  s.nextFrame();
  s.ack();  // from now on at most two frames fly: the stream stops capturing
  // The screen counts as still when no capture happens across 150 ms.
  auto still = [&] {
    int c = s.frames.captures;
    std::this_thread::sleep_for(150ms);  // two ticks
    return s.frames.captures == c;
  };
  ASSERT_TRUE(eventually(still, 3s));
  int held = s.frames.captures;
  // Moving the clock just over 1.5 s ages the newest frame past the grace, so capturing resumes.
  s.clock.advance(1501ms);
  EXPECT_TRUE(eventually([&] { return s.frames.captures > held; })) << "the newest frame is older than the grace";
}

TEST(Stream, AMonitorSwitchSendsAFreshAnnouncedFrameOnAStillScreen) {
  Session s;
  // Two monitors make the announcement report 2 and give index 1 a valid target.
  s.frames.monitors = 2;
  s.admit();
  EXPECT_EQ(s.nextMessage().Monitors, 2);
  s.nextFrame();
  wire::Message pick;
  pick.Type = "monitor";
  pick.Monitor = 1;
  ASSERT_FALSE(s.v->sendJSON(pick));
  // Picking monitor 1 brings a new screen announcement and a fresh frame even though the picture
  // never changes.
  auto screen = s.nextMessage();
  EXPECT_EQ(screen.Monitor, 1);
  EXPECT_EQ(s.nextFrame(), "jpeg 1920 q62");
}

TEST(Stream, CaptureFailuresAreShownAndClearedByTheNextCapture) {
  Session s;
  // The first two captures fail, so the failure text appears before any frame goes out.
  s.frames.failures = 2;
  s.admit();
  EXPECT_TRUE(eventually([&] { return s.a->failureText() == "BitBlt falhou"; }));
  EXPECT_EQ(s.nextMessage().Type, "screen");
  s.nextFrame();
  // The successful capture that produced the frame has cleared the failure text.
  EXPECT_EQ(s.a->failureText(), "");
}

TEST(Stream, EndsWhenTheViewerLeaves) {
  Session s;
  s.admit();
  s.nextMessage();
  s.nextFrame();
  // Dropping v ends the session; the state returns to ready.
  s.v.reset();
  ASSERT_TRUE(eventually([&] { return s.a->stateWord() == brevanta::stateReady; }));
  int after = s.frames.captures;
  std::this_thread::sleep_for(200ms);  // three ticks' time
  // At most one capture may still finish after the state changed; three ticks' worth would mean
  // the stream never stopped.
  EXPECT_LE(s.frames.captures, after + 1);
}

}  // namespace
