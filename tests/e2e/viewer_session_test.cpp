// A real relay on loopback, the agent, and the test viewer: admission, lockout, approval and
// sealed frames end to end.
#include <gtest/gtest.h>

#include <thread>

#include "agent/agent.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_system_info.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/relay_process.h"
#include "util/bytes.h"
#include "viewer/test_viewer.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::FakeClock;
using testing_support::RelayProcess;
using viewer::TestViewer;

// Port 0 lets the system choose; k1 is the agent's access key, and tech-token is the only viewer
// token the relay knows, used by the unattended test.
const char* const relayConfig = R"({"listen":"127.0.0.1:0","accessKeys":["k1"],"technicians":["tech-token"]})";
const brevanta::Identity agentIdentity{"123456789012", "24681357", "0123456789abcdef0123456789abcdef", false};

struct Rig {
  // First member, so the relay is up before the agent and outlives it.
  RelayProcess relay{relayConfig};
  FakeClock clock;
  platform::FakeDialogs dialogs;
  platform::FakeSystemInfo sys;
  // Held by pointer so a test can end the agent before its local screen or clipboard go away.
  std::unique_ptr<brevanta::Agent> a;

  explicit Rig(bool unattended = false) {
    clock.autoAdvance = false;  // the 30 s approval wait must not pass by itself
    sys.exe = "/home/test/Downloads/brevanta-remote";
    // Built last, from clock, dialogs and sys, which it takes.
    a = std::make_unique<brevanta::Agent>(agentIdentity, unattended, "csrf", brevanta::AgentSettings{"0.8.10", "", ""},
                                          clock, dialogs, sys);
  }
  // A line of chat from the viewer shows that its frame was opened and handed on.
  static void chat(TestViewer& v, const std::string& text) {
    // A chat message sent as sealed JSON; the ASSERT returns from this helper if sending fails.
    wire::Message m;
    m.Type = "chat";
    m.Text = text;
    ASSERT_FALSE(v.sendJSON(m));
  }
  bool chatArrived(const std::string& text) {
    // Polls until the agent's newest chat entry has exactly this text; an empty history never
    // matches.
    return eventually([&] {
      auto h = a->chatHistory();
      return !h.empty() && h.back().text == text;
    });
  }
  void startLink() {
    ASSERT_FALSE(relay.url().empty()) << "the relay did not start";
    ASSERT_FALSE(a->start(relay.url(), "k1"));
    // start succeeding only means the attempt began; ready means the relay registered the agent.
    ASSERT_TRUE(eventually([&] { return a->stateWord() == brevanta::stateReady; })) << a->failureText();
  }
  // Joins as soon as the relay has let the previous viewer go.
  std::unique_ptr<TestViewer> join(const std::string& token = "") {
    // Retries every 2 ms for up to 5 s while the relay still answers Computador ocupado; any other
    // error, or the deadline, records a failure and yields nullptr.
    auto end = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      auto v = TestViewer::join(relay.url(), agentIdentity.id, token);
      if (v) return std::move(*v);
      if (v.error().text() != "Computador ocupado" || std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << v.error().text();
        return nullptr;
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  // Dropping the viewer closes its connection, which is how a viewer leaves.
  void leave(std::unique_ptr<TestViewer>& v) { v.reset(); }
};

TEST(ViewerSession, CorrectPasswordAndApprovalOpenTheSealedChannel) {
  Rig rig;
  rig.dialogs.answerWith(true);
  rig.startLink();
  auto v = rig.join();
  ASSERT_TRUE(v);
  // authenticate returns a false error once the password is accepted.
  ASSERT_FALSE(v->authenticate(agentIdentity.password));
  ASSERT_TRUE(eventually([&] { return rig.a->stateWord() == brevanta::stateInSession; }));
  EXPECT_TRUE(rig.a->viewerAdmitted());
  // Exactly one approval dialog was shown for this viewer.
  EXPECT_EQ(rig.dialogs.shownCount(), 1);

  // Agent → viewer.
  ASSERT_FALSE(rig.a->chatFromLocal("olá"));
  auto frame = v->readSealed();
  ASSERT_TRUE(frame) << frame.error().text();
  EXPECT_EQ(frame->kind, secure::KindJSON);
  // The agent's chat reaches the viewer as this exact JSON.
  EXPECT_EQ(std::string(frame->payload.begin(), frame->payload.end()), R"({"type":"chat","text":"olá"})");
  // Viewer → agent.
  Rig::chat(*v, "bom dia");
  EXPECT_TRUE(rig.chatArrived("bom dia"));

  // The viewer leaves: back to "pronto", nothing more can be sealed.
  rig.leave(v);
  EXPECT_TRUE(eventually([&] { return rig.a->stateWord() == brevanta::stateReady; }));
  // With no session left, sending chat fails with sem sessão.
  EXPECT_EQ(rig.a->chatFromLocal("ainda aí?").text(), "sem sessão");
}

TEST(ViewerSession, WrongPasswordsLockTheAgentOutForGrowingTimes) {
  Rig rig;
  rig.dialogs.answerWith(true);
  rig.startLink();
  // Each attempt is a new viewer that sends a wrong password and leaves; the returned text is the
  // relay's answer.
  auto wrong = [&] {
    auto v = rig.join();
    util::Error e = v->authenticate("00000000");
    rig.leave(v);
    return e.text();
  };
  // The first five failures each answer auth_failed.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(wrong(), "auth_failed") << i;

  // The sixth viewer meets the lockout: "denied" with its text, then "kick" closes it.
  auto locked = rig.join();
  EXPECT_EQ(locked->authenticate(agentIdentity.password).text(), std::string("denied: ") + brevanta::deniedLockout);
  // After denied the relay sends kick, so no further control message can be read.
  EXPECT_FALSE(locked->readControl(2s)) << "the relay dropped the viewer after kick";
  rig.leave(locked);

  // Passing 30 s ends the first lock; the failure that follows, the sixth, brings a 60 s lock.
  rig.clock.advance(30s);
  EXPECT_EQ(wrong(), "auth_failed");  // the sixth failure: 60 s now
  // At 59 of the 60 s the lock still holds.
  rig.clock.advance(59s);
  auto stillLocked = rig.join();
  EXPECT_EQ(stillLocked->authenticate(agentIdentity.password).text(), std::string("denied: ") + brevanta::deniedLockout);
  rig.leave(stillLocked);

  // At 60 s the lock is over.
  rig.clock.advance(1s);
  auto right = rig.join();
  ASSERT_FALSE(right->authenticate(agentIdentity.password)) << "a correct password after the lock clears the count";
  rig.leave(right);
  // After the success the count starts again, so four failures stay below the five that lock.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(wrong(), "auth_failed");
  auto open = rig.join();
  EXPECT_FALSE(open->authenticate(agentIdentity.password)) << "four failures after a success do not lock";
}

TEST(ViewerSession, RefusalAndSilenceBothDenyTheViewer) {
  // Two passes: in one the dialog refuses, in the other nobody answers and the 30 s wait runs out.
  for (bool answered : {true, false}) {
    Rig rig;
    if (answered) rig.dialogs.answerWith(false);
    else rig.clock.autoAdvance = false;
    rig.startLink();
    auto v = rig.join();
    ASSERT_FALSE(v->authenticate(agentIdentity.password));
    if (!answered) {
      // Time only moves once the dialog is shown, the request is waiting and the clock has a
      // waiter.
      ASSERT_TRUE(rig.dialogs.waitShown(1, 2s));
      ASSERT_TRUE(eventually([&] { return rig.a->stateWord() == brevanta::stateRequest && rig.clock.waiting() > 0; }));
      rig.clock.advance(30s);
    }
    auto denied = v->readControl();
    ASSERT_TRUE(denied) << denied.error().text();
    EXPECT_EQ(denied->Type, "denied");
    // A refusal and a timeout both give deniedRefused.
    EXPECT_EQ(denied->Error, brevanta::deniedRefused);
    EXPECT_FALSE(v->readControl(2s)) << "kick followed";
    EXPECT_TRUE(eventually([&] { return rig.a->stateWord() == brevanta::stateReady; }));
    EXPECT_TRUE(eventually([&] { return rig.dialogs.closedCount() >= 1; })) << "the box was closed";
    EXPECT_FALSE(rig.a->viewerAdmitted());
    // Nothing of the denied request remains: no admitted viewer, admission idle.
    EXPECT_EQ(rig.a->admissionPhase(), brevanta::AdmissionPhase::idle);
  }
}

TEST(ViewerSession, PanelAnswerIsTakenOnceAndOnlyWhileARequestWaits) {
  Rig rig;
  rig.startLink();
  // Answering with no viewer waiting returns an error and changes nothing.
  EXPECT_EQ(rig.a->answerApproval(true).text(), "não há pedido de acesso");
  auto v = rig.join();
  ASSERT_FALSE(v->authenticate(agentIdentity.password));
  ASSERT_TRUE(eventually([&] { return rig.a->stateWord() == brevanta::stateRequest; }));
  ASSERT_TRUE(rig.dialogs.waitShown(1, 2s));
  EXPECT_EQ(rig.a->admissionPhase(), brevanta::AdmissionPhase::awaitingApproval);
  // Chat is refused until the request is approved.
  EXPECT_EQ(rig.a->chatFromLocal("olá").text(), "sem sessão") << "not while the request waits";
  // The panel's approval is accepted while the request waits.
  EXPECT_FALSE(rig.a->answerApproval(true));
  ASSERT_TRUE(eventually([&] { return rig.a->stateWord() == brevanta::stateInSession; }));
  EXPECT_TRUE(eventually([&] { return rig.dialogs.closedCount() >= 1; })) << "the panel's answer closed the box";
  // Once the request is answered, a second answer is refused and the session stays open.
  EXPECT_EQ(rig.a->answerApproval(false).text(), "não há pedido de acesso");
  EXPECT_EQ(rig.a->stateWord(), brevanta::stateInSession);
}

TEST(ViewerSession, UnattendedAccessAdmitsOnlyTrustedViewersWithoutAsking) {
  // Unattended: a viewer carrying a token the relay knows is admitted without a dialog.
  Rig rig(/*unattended=*/true);
  rig.startLink();
  auto trusted = rig.join("tech-token");
  ASSERT_FALSE(trusted->authenticate(agentIdentity.password));
  ASSERT_TRUE(eventually([&] { return rig.a->stateWord() == brevanta::stateInSession; }));
  EXPECT_EQ(rig.dialogs.shownCount(), 0);
  rig.leave(trusted);

  // A token the relay does not know still goes through the person's approval.
  auto stranger = rig.join("wrong-token");
  ASSERT_FALSE(stranger->authenticate(agentIdentity.password));
  EXPECT_TRUE(rig.dialogs.waitShown(1, 2s)) << "an untrusted viewer still needs the person's approval";
}

TEST(ViewerSession, FramesBeforeApprovalAreDroppedUnopened) {
  Rig rig;
  rig.startLink();
  auto v = rig.join();
  ASSERT_FALSE(v->authenticate(agentIdentity.password));
  ASSERT_TRUE(rig.dialogs.waitShown(1, 2s));
  // Seals a chat frame without sending it, so the very same bytes can be sent twice.
  util::Bytes early = v->sealOnly(secure::KindJSON, util::toBytes(R"({"type":"chat","text":"cedo"})"));
  // The bytes go out as given, before approval.
  ASSERT_FALSE(v->sendRaw(true, std::string_view(reinterpret_cast<const char*>(early.data()), early.size())));
  // Nothing of the agent shows a dropped frame: give the relay a moment to deliver it first.
  std::this_thread::sleep_for(100ms);
  // The approval comes only after the early frame has had time to arrive.
  ASSERT_FALSE(rig.a->answerApproval(true));
  ASSERT_TRUE(eventually([&] { return rig.a->stateWord() == brevanta::stateInSession; }));
  // The early frame was dropped: no chat reached the agent.
  EXPECT_TRUE(rig.a->chatHistory().empty());
  // The same frame again now opens: the agent's counter did not move for the early copy.
  ASSERT_FALSE(v->sendRaw(true, std::string_view(reinterpret_cast<const char*>(early.data()), early.size())));
  EXPECT_TRUE(rig.chatArrived("cedo"));
}

// A screen that never changes, so no frame goes out, with two monitors and every choice recorded.
class StillScreen final : public brevanta::FrameSource {
 public:
  // Every call returns the same value built from prev, so no capture ever differs from the one
  // before.
  util::Result<brevanta::CapturedFrame> captureScreen(std::uint64_t prev, brevanta::FrameProfile) override {
    return brevanta::CapturedFrame{{}, 0, 0, prev};
  }
  int selectedMonitor() override { return 0; }
  int monitorCount() override { return 2; }
  // Called from the agent's tasks while the test thread reads choices, hence the lock.
  void selectMonitor(int i) override {
    std::lock_guard g(m);
    selected.push_back(i);
  }
  // Returns a copy taken under the lock.
  std::vector<int> choices() {
    std::lock_guard g(m);
    return selected;
  }

 private:
  std::mutex m;
  std::vector<int> selected;
};

TEST(ViewerSession, DispatchRoutesClipboardMonitorAndIgnoresFrameKinds) {
  Rig rig;
  rig.dialogs.answerWith(true);
  StillScreen screen;
  platform::FakeClipboard clipboard;
  rig.a->setDesktop(brevanta::Desktop{&screen, nullptr, &clipboard});
  rig.startLink();
  auto v = rig.join();
  ASSERT_FALSE(v->authenticate(agentIdentity.password));
  ASSERT_TRUE(eventually([&] { return rig.a->viewerAdmitted(); }));

  std::string longest;
  // é is two bytes in UTF-8, so this text is maxClipboard characters but twice that many bytes.
  for (std::size_t i = 0; i < brevanta::maxClipboard; ++i) longest += "é";  // counted in characters, not bytes
  wire::Message cb;
  cb.Type = "clipboard";
  // One character over the limit: this message must be dropped.
  cb.Text = longest + "é";
  ASSERT_FALSE(v->sendJSON(cb));  // one character too many: dropped
  cb.Text = longest;
  ASSERT_FALSE(v->sendJSON(cb));
  // With two monitors only index 1 is valid; 2 and -1 must be ignored.
  for (std::int64_t index : {2, -1, 1}) {
    wire::Message mon;
    mon.Type = "monitor";
    mon.Monitor = index;
    ASSERT_FALSE(v->sendJSON(mon));
  }
  // A kind-2 frame from the viewer is opened (its counter used) and ignored; the line after it still opens.
  ASSERT_FALSE(v->sendSealed(secure::KindFrame, util::toBytes("not expected")));
  // The chat after the ignored frame still opening shows the frame counters stayed in step.
  Rig::chat(*v, "depois");
  ASSERT_TRUE(rig.chatArrived("depois"));

  // Only the clipboard text within the limit was written.
  EXPECT_TRUE(eventually([&] { return clipboard.writes().size() == 1; }));
  EXPECT_EQ(clipboard.writes(), std::vector<std::string>{longest});
  // The agent chose monitor 0 when the viewer arrived, then took only the valid 1.
  EXPECT_EQ(screen.choices(), (std::vector<int>{0, 1})) << "0 on arrival, then only the valid index";
  rig.a.reset();  // the agent's tasks use the screen and the clipboard
}

TEST(ViewerSession, ADamagedFrameEndsTheViewerButNotTheLink) {
  Rig rig;
  rig.dialogs.answerWith(true);
  rig.startLink();
  auto v = rig.join();
  ASSERT_FALSE(v->authenticate(agentIdentity.password));
  ASSERT_TRUE(eventually([&] { return rig.a->stateWord() == brevanta::stateInSession; }));
  util::Bytes frame = v->sealOnly(secure::KindJSON, util::toBytes(R"({"type":"chat","text":"x"})"));
  // Flipping one bit of byte 10 damages the sealed frame so it cannot be opened.
  frame[10] ^= 1;
  ASSERT_FALSE(v->sendRaw(true, std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size())));
  // The agent had the relay kick the viewer, so its next read fails.
  EXPECT_FALSE(v->readControl(3s)) << "kick dropped the viewer";
  // The agent is back to ready, with its link to the relay kept.
  EXPECT_TRUE(eventually([&] { return rig.a->stateWord() == brevanta::stateReady; }));
  // The damaged frame delivered nothing.
  EXPECT_TRUE(rig.a->chatHistory().empty());
  rig.leave(v);

  auto next = rig.join();  // still registered: the next viewer gets in
  ASSERT_FALSE(next->authenticate(agentIdentity.password));
  EXPECT_TRUE(eventually([&] { return rig.a->stateWord() == brevanta::stateInSession; }));
}

}  // namespace
