// Lifetimes under concurrency, end to end: one connect loop whatever calls start, one viewer's
// tasks gone before the next viewer's begin, requests that end without touching newer ones, and
// input that neither holds the reader back nor outlives its session.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <thread>

#include "agent/agent.h"
#include "agent/input.h"
#include "agent/monitors.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_screen.h"
#include "platform/fake/fake_system_info.h"
#include "support/admitted_session.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/relay_process.h"
#include "support/scripted_relay.h"
#include "util/bytes.h"
#include "viewer/test_viewer.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::FakeClock;
using testing_support::ScriptedRelay;

// The same identity as the relay link tests; the viewers below authenticate with its password.
const brevanta::Identity agentIdentity{"123456789012", "24681357", "0123456789abcdef0123456789abcdef", false};

// A changing picture on every capture; records how many captures ever overlapped.
class CountingFrames final : public brevanta::FrameSource {
 public:
  // Each capture sleeps this long, which widens the window in which two overlapping captures would
  // be seen.
  std::chrono::milliseconds captureTime{0};
  std::atomic<int> maxConcurrent{0};

  util::Result<brevanta::CapturedFrame> captureScreen(std::uint64_t, brevanta::FrameProfile profile) override {
    // inCapture_ counts captures in progress. The CAS loop raises maxConcurrent to that count when
    // it is higher; on failure compare_exchange_weak reloads seen. For example, a second capture
    // entering with now=2 and seen=1 stores 2.
    int now = ++inCapture_;
    int seen = maxConcurrent;
    while (now > seen && !maxConcurrent.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(captureTime);
    // Each capture gets a distinct number, used both for the frame's content and its sequence, so
    // every picture differs.
    std::uint64_t sum = ++captures_;
    --inCapture_;
    // jpeg_ is shared by all calls, so it is written and turned into the frame under m_.
    std::lock_guard g(m_);
    jpeg_ = util::toBytes("frame " + std::to_string(sum));
    // The height is width*9/16; a width of 1920 gives 1080.
    return brevanta::CapturedFrame{jpeg_, profile.width, profile.width * 9 / 16, sum};
  }
  int selectedMonitor() override { return 0; }
  int monitorCount() override { return 1; }
  void selectMonitor(int) override {}

 private:
  std::atomic<int> inCapture_{0};
  std::atomic<std::uint64_t> captures_{0};
  std::mutex m_;
  util::Bytes jpeg_;
};

// Builds a message with only Type and Action set; the caller fills in any other fields.
wire::Message typed(const char* type, const char* action = "") {
  wire::Message m;
  m.Type = type;
  m.Action = action;
  return m;
}

TEST(SessionLifetime, ConcurrentStartsLeaveOneConnectLoopAndStopEndsIt) {
  // Counts relay connections still inside their script; it drops back when the agent closes one.
  std::atomic<int> open{0};
  ScriptedRelay relay([&](ScriptedRelay::Ws& ws, int) {
    ++open;
    relay.readFirst(ws);
    boost::system::error_code ec;
    ws.text(true);
    ws.write(boost::asio::buffer(std::string(R"({"type":"registered"})")), ec);
    boost::beast::flat_buffer buffer;
    while (!ec) ws.read(buffer, ec);
    --open;
  });
  FakeClock clock;
  platform::FakeDialogs dialogs;
  platform::FakeSystemInfo sys;
  brevanta::Agent a(agentIdentity, false, "csrf", brevanta::AgentSettings{"0.8.10", "", ""}, clock, dialogs, sys);

  // In each of ten rounds, two threads released together by the barrier call start at the same
  // moment.
  for (int round = 0; round < 10; ++round) {
    std::barrier together(2);
    auto starter = [&] {
      together.arrive_and_wait();
      EXPECT_FALSE(a.start(relay.url(), "k1"));
    };
    std::thread first(starter), second(starter);
    first.join();
    second.join();
  }
  // A single open connection after all the racing starts shows only one connect loop dialled.
  ASSERT_TRUE(eventually([&] { return a.stateWord() == brevanta::stateReady && open == 1; }))
      << "open connections: " << open;
  a.stop();
  // stop has already taken effect when it returns: the state is stopped at once.
  EXPECT_EQ(a.stateWord(), brevanta::stateStopped);
  ASSERT_TRUE(eventually([&] { return open == 0; }));
  int dialled = relay.connections();
  std::this_thread::sleep_for(50ms);  // an orphaned loop would dial again at once: the clock's back-off jumps
  EXPECT_EQ(relay.connections(), dialled) << "nothing dials after stop";
}

TEST(SessionLifetime, AViewerLeavingMidCaptureIsGoneBeforeTheNextViewersFirstFrame) {
  testing_support::RelayProcess relay(R"({"listen":"127.0.0.1:0","accessKeys":["k1"],"technicians":["tech"]})");
  FakeClock clock;
  platform::FakeDialogs dialogs;
  platform::FakeSystemInfo sys;
  // frames is declared outside the block so it outlives the agent, whose destruction at the
  // closing brace ends the last stream before maxConcurrent is read.
  CountingFrames frames;
  frames.captureTime = 15ms;
  {
    brevanta::Agent a(agentIdentity, /*unattended=*/true, "csrf", brevanta::AgentSettings{"0.8.10", "", ""}, clock,
                      dialogs, sys);
    a.setDesktop(brevanta::Desktop{&frames, nullptr, nullptr});
    ASSERT_FALSE(a.start(relay.url(), "k1"));
    ASSERT_TRUE(eventually([&] { return a.stateWord() == brevanta::stateReady; }));
    // Each of twelve viewers leaves right after its first frame, while a 15ms capture may still be
    // running. A peak of one shows each stream's capture ended before the next viewer's began.
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(round);
      std::unique_ptr<viewer::TestViewer> v;
      // The join is retried until it succeeds, as the previous round's viewer may not yet be
      // released at the relay.
      ASSERT_TRUE(eventually([&] {
        auto joined = viewer::TestViewer::join(relay.url(), agentIdentity.id, "tech");
        if (joined) v = std::move(*joined);
        return v != nullptr;
      }));
      ASSERT_FALSE(v->authenticate(agentIdentity.password));
      // Every viewer's stream begins with its own announcement, then its frame.
      auto screen = v->readSealed();
      ASSERT_TRUE(screen) << screen.error().text();
      ASSERT_EQ(screen->kind, secure::KindJSON);
      EXPECT_EQ(wire::Unmarshal(std::string(screen->payload.begin(), screen->payload.end()))->Type, "screen");
      auto frame = v->readSealed();
      ASSERT_TRUE(frame) << frame.error().text();
      EXPECT_EQ(frame->kind, secure::KindFrame);
      v.reset();  // leaves while the stream keeps capturing
    }
  }
  EXPECT_EQ(frames.maxConcurrent, 1) << "two streams captured at once";
}

TEST(SessionLifetime, ARequestThatEndsDoesNotTouchANewerOne) {
  testing_support::RelayProcess relay(R"({"listen":"127.0.0.1:0","accessKeys":["k1"]})");
  FakeClock clock;
  clock.autoAdvance = false;  // the 30 s approval wait must not pass by itself
  platform::FakeDialogs dialogs;  // nobody answers the boxes
  platform::FakeSystemInfo sys;
  brevanta::Agent a(agentIdentity, false, "csrf", brevanta::AgentSettings{"0.8.10", "", ""}, clock, dialogs, sys);
  ASSERT_FALSE(a.start(relay.url(), "k1"));
  ASSERT_TRUE(eventually([&] { return a.stateWord() == brevanta::stateReady; }));

  auto first = viewer::TestViewer::join(relay.url(), agentIdentity.id);
  ASSERT_TRUE(first);
  ASSERT_FALSE((*first)->authenticate(agentIdentity.password));
  // The first approval box is up before that request is dropped.
  ASSERT_TRUE(dialogs.waitShown(1, 2s));
  first->reset();  // the first request ends while its box is up

  std::unique_ptr<viewer::TestViewer> second;
  ASSERT_TRUE(eventually([&] {
    auto joined = viewer::TestViewer::join(relay.url(), agentIdentity.id);
    if (joined) second = std::move(*joined);
    return second != nullptr;
  }));
  ASSERT_FALSE(second->authenticate(agentIdentity.password));
  ASSERT_TRUE(dialogs.waitShown(2, 2s)) << "the second box shows once the first is closed";
  EXPECT_EQ(a.stateWord(), brevanta::stateRequest);
  // After the first request ended, the newer one is the request waiting for approval.
  EXPECT_EQ(a.admissionPhase(), brevanta::AdmissionPhase::awaitingApproval);
  ASSERT_FALSE(a.answerApproval(true)) << "the newer request is still there to answer";
  EXPECT_TRUE(eventually([&] { return a.viewerAdmitted(); }));
  a.stop();
}

// A session whose viewer's input reaches a recorder through the real injector, typing on the
// real clock so a text takes its time.
struct TypingSession : testing_support::AdmittedSession {
  // Members are built in declaration order: monitors needs screen, and injector needs monitors and
  // input, so this order must hold.
  platform::FakeScreen screen;
  brevanta::Monitors monitors{screen, util::realClock()};
  platform::FakeInput input;
  brevanta::InputInjector injector{monitors, input, util::realClock()};
  CountingFrames frames;

  explicit TypingSession(bool streaming) {
    screen.setMonitors({{{0, 0, 1920, 1080}, true}});
    input.useUSLayout();
    a->setDesktop(brevanta::Desktop{streaming ? &frames : nullptr, &injector, nullptr});
  }
  // The base's members outlive these derived members, so the agent must be reset here, before the
  // desktop it uses is destroyed.
  ~TypingSession() { a.reset(); }  // the agent's tasks use the desktop

  void key(const char* action, const char* code) {
    wire::Message m = typed("input", action);
    m.Key = code;
    send(m);
  }
  void type(const std::string& text) {
    wire::Message m = typed("input", "text");
    m.Text = text;
    send(m);
  }
};

const std::string sixtyFour = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl";

// Ten letters give a keydown and keyup each, 20 events, then Z's two give 22. keys[i] for i=0,1 is
// 'A' and for i=18,19 is 'J', so Z waited behind the whole text.
TEST(SessionLifetime, InputQueuedBehindATextIsInjectedInOrder) {
  TypingSession s(false);
  s.admit();
  s.type("abcdefghij");
  s.key("keydown", "KeyZ");
  s.key("keyup", "KeyZ");
  ASSERT_TRUE(eventually([&] { return s.input.keyEvents().size() == 22; })) << s.input.keyEvents().size();
  auto keys = s.input.keyEvents();
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(keys[i].vk, static_cast<std::uint16_t>('A' + i / 2)) << i;
  EXPECT_EQ(keys[20].vk, 'Z');
  EXPECT_EQ(keys[21].vk, 'Z');
  EXPECT_FALSE(keys[20].flags & platform::keyeventfKeyUp);
  EXPECT_TRUE(keys[21].flags & platform::keyeventfKeyUp);
}

// Control's keydown is one event, and 64 characters at two events each would bring the total to
// 129.
TEST(SessionLifetime, NothingIsInjectedAfterTheSessionEnded) {
  TypingSession s(false);
  s.admit();
  s.key("keydown", "ControlLeft");
  s.type(sixtyFour);  // with Control held, letters go as Unicode characters: seconds of typing
  ASSERT_TRUE(eventually([&] { return s.input.keyEvents().size() >= 5; }));
  s.a->endSession();
  auto keys = s.input.keyEvents();
  ASSERT_FALSE(keys.empty());
  // Fewer than 129 events means the rest of the text was dropped when the session ended.
  EXPECT_LT(keys.size(), 1 + 2 * sixtyFour.size()) << "the text stopped with the session";
  // The last event must be the key-up of the key the test names Control.
  EXPECT_EQ(keys.back().vk, 0xA2) << "Control is released last";
  EXPECT_TRUE(keys.back().flags & platform::keyeventfKeyUp);
  std::this_thread::sleep_for(100ms);  // a typing task still running would add characters meanwhile
  EXPECT_EQ(s.input.keyEvents().size(), keys.size());
}

TEST(SessionLifetime, AcknowledgementsAreAppliedWhileATextIsTyped) {
  TypingSession s(true);
  s.admit();
  auto screen = s.v->readSealed();
  // The first sealed message is the JSON screen announcement; frames follow.
  ASSERT_TRUE(screen && screen->kind == secure::KindJSON);
  s.key("keydown", "ControlLeft");
  s.type(sixtyFour);
  // 1 + 2*64 = 129 events when the whole text has been typed.
  const std::size_t typedAll = 1 + 2 * sixtyFour.size();
  int framesWhileTyping = 0;
  while (s.input.keyEvents().size() < typedAll) {
    auto f = s.v->readSealed(3s);
    ASSERT_TRUE(f) << f.error().text();
    if (f->kind != secure::KindFrame) continue;
    if (s.input.keyEvents().size() < typedAll) ++framesWhileTyping;
    // Every frame is acknowledged, so the stream can keep sending while the text is typed.
    s.send(typed("ack"));
  }
  // Without acknowledgements two frames go out, then the stream waits for them.
  EXPECT_GE(framesWhileTyping, 6);
}

// In each of ten rounds, the agent is destroyed 0 to 9 ms into a viewer's authentication on
// another thread. The test passes if that thread returns and nothing fails.
TEST(SessionLifetime, TheAgentGoesWhileAnApprovalIsStarting) {
  testing_support::RelayProcess relay(R"({"listen":"127.0.0.1:0","accessKeys":["k1"]})");
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    FakeClock clock;
    platform::FakeDialogs dialogs;
    platform::FakeSystemInfo sys;
    auto a = std::make_unique<brevanta::Agent>(agentIdentity, false, "csrf", brevanta::AgentSettings{"0.8.10", "", ""},
                                               clock, dialogs, sys);
    ASSERT_FALSE(a->start(relay.url(), "k1"));
    ASSERT_TRUE(eventually([&] { return a->stateWord() == brevanta::stateReady; }));
    std::unique_ptr<viewer::TestViewer> v;
    ASSERT_TRUE(eventually([&] {
      auto joined = viewer::TestViewer::join(relay.url(), agentIdentity.id);
      if (joined) v = std::move(*joined);
      return v != nullptr;
    }));
    // The result of authenticate is discarded; only that the call returns matters.
    std::thread proving([&] { (void)v->authenticate(agentIdentity.password, 2s); });
    std::this_thread::sleep_for(std::chrono::milliseconds(round));  // lands anywhere in the approval's start
    a.reset();
    proving.join();
  }
}

}  // namespace
