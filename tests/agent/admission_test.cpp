/*
 * Tests brevanta::Admission by playing the viewer's half of the CPace exchange against it on a
 * fake clock and fake dialogs. begin answers a joining viewer with "pake", or with "denied" and
 * "kick" during a lockout, and finish takes the viewer's "pake" and returns the replies and, on
 * success, an approval request. The tests follow the phase through idle, keyExchange and
 * awaitingApproval, the growing lockout after wrong passwords, and how answer, settle, reset and
 * awaitDecision end a waiting request.
 */
#include "agent/admission.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "platform/fake/fake_dialogs.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "util/bytes.h"

namespace {

using namespace std::chrono_literals;
using brevanta::AdmissionPhase;

constexpr const char* agentID = "123456789012";
constexpr const char* password = "24681357";
constexpr const char* caption = "Brevanta Remote - pedido de acesso";
constexpr const char* question = "Permitir que o técnico acesse este computador?";

// The viewer's side of the key exchange: its "pake" answer to the agent's "pake", and the keys it
// derived.
struct ViewerProof {
  wire::Message reply;
  secure::Keys keys;
};
// Builds the viewer's party from the agent's session id, this agent ID and the typed password. A
// pake that is not Base64, or keys that cannot be finished, are recorded as test failures and give
// an empty proof.
ViewerProof viewerProof(const wire::Message& agentPake, const std::string& typed) {
  auto sid = util::decodeBase64(agentPake.Sid);
  auto agentY = util::decodeBase64(agentPake.Pub);
  EXPECT_TRUE(sid && agentY) << "the agent's pake is not Base64";
  if (!sid || !agentY) return {};
  secure::Party party = secure::NewParty(agentID, typed, *sid);
  auto keys = party.Finish(*agentY, *agentY, party.Y());
  EXPECT_TRUE(keys) << keys.error().text();
  if (!keys) return {};
  ViewerProof p;
  p.reply.Type = "pake";
  p.reply.Pub = util::encodeBase64(party.Y());
  // The viewer's tag goes in Confirm. The keys are kept so a test can check the agent's tag and
  // open the request's channel.
  p.reply.Confirm = util::encodeBase64(keys->ConfirmViewer());
  p.keys = std::move(*keys);
  return p;
}

// Replies are compared by type alone, in order.
std::vector<std::string> types(const std::vector<wire::Message>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(m.Type);
  return out;
}

// An admission on a clock that moves only when the test says.
struct Gate {
  testing_support::FakeClock clock;
  platform::FakeDialogs dialogs;
  brevanta::Admission a{clock, dialogs, caption, question};

  // With autoAdvance off, lockout waits and the approval timeout move only through advance.
  Gate() { clock.autoAdvance = false; }

  // A viewer joins and answers with the password it typed; the agent's proof.
  brevanta::Admission::Proof attempt(const std::string& typed, bool trusted = false) {
    // The agent always holds the right password, and only what the viewer typed varies. When begin
    // does not give a lone "pake", as in a lockout, its replies come back with no request, so
    // failOnce then sees "denied" and "kick".
    auto first = a.begin(agentID, password, trusted);
    if (types(first) != std::vector<std::string>{"pake"}) return {first, nullptr};
    return a.finish(viewerProof(first.front(), typed).reply);
  }
  std::shared_ptr<brevanta::ApprovalRequest> admitted() {
    auto proof = attempt(password);
    EXPECT_EQ(types(proof.replies), (std::vector<std::string>{"auth_ok", "pake_ok"}));
    return proof.request;
  }
  // "13572468" is a wrong password, unlike `password`.
  std::vector<std::string> failOnce() { return types(attempt("13572468").replies); }
};

TEST(Admission, TheProvedPasswordOpensAChannelAndAwaitsApproval) {
  Gate g;
  auto first = g.a.begin(agentID, password, /*trusted=*/true);
  ASSERT_EQ(types(first), std::vector<std::string>{"pake"});
  // The session id must decode to exactly secure::sidSize bytes.
  EXPECT_EQ(util::decodeBase64(first[0].Sid).value_or(util::Bytes{}).size(), secure::sidSize);
  EXPECT_EQ(g.a.phase(), AdmissionPhase::keyExchange);

  ViewerProof viewer = viewerProof(first[0], password);
  auto proof = g.a.finish(viewer.reply);
  ASSERT_EQ(types(proof.replies), (std::vector<std::string>{"auth_ok", "pake_ok"}));
  auto agentTag = util::decodeBase64(proof.replies[1].Confirm);
  ASSERT_TRUE(agentTag);
  // Both sides prove the password: the agent accepted the viewer's tag, and the viewer checks the
  // agent's tag from "pake_ok".
  EXPECT_TRUE(viewer.keys.CheckAgent(*agentTag)) << "the viewer can check the agent knew the password too";
  ASSERT_TRUE(proof.request);
  EXPECT_TRUE(proof.request->trusted);
  EXPECT_EQ(g.a.phase(), AdmissionPhase::awaitingApproval);

  secure::Channel viewerChannel = viewer.keys.ViewerChannel();
  // A frame sealed by the request's channel opens in the viewer's channel, which shows both ended
  // with the same keys.
  auto opened = viewerChannel.Open(proof.request->channel->Seal(secure::KindJSON, util::toBytes("oi")));
  ASSERT_TRUE(opened) << "the request's channel pairs with the viewer's";
  EXPECT_EQ(opened->payload, util::toBytes("oi"));

  // Once the agent awaits approval, a second pake gets no reply and does not change the phase.
  auto again = g.a.finish(viewer.reply);
  EXPECT_TRUE(again.replies.empty()) << "a repeated pake is ignored";
  EXPECT_FALSE(again.request);
  EXPECT_EQ(g.a.phase(), AdmissionPhase::awaitingApproval);
}

TEST(Admission, EveryBadProofIsOneAuthFailure) {
  struct Case {
    const char* name;
    std::function<void(wire::Message&)> spoil;  // of a right answer
  };
  const Case cases[] = {
      {"wrong password", nullptr},
      {"element not Base64", [](wire::Message& m) { m.Pub = "@@@"; }},
      {"element not a point", [](wire::Message& m) { m.Pub = util::encodeBase64(util::Bytes(32, 0xFF)); }},
      {"no confirmation", [](wire::Message& m) { m.Confirm.clear(); }},
      {"a made-up confirmation",
       [](wire::Message& m) { m.Confirm = util::encodeBase64(util::Bytes(32, 0x01)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate g;
    auto first = g.a.begin(agentID, password, false);
    ASSERT_EQ(types(first), std::vector<std::string>{"pake"});
    // When no spoil is given, the case is the wrong password. Every other case starts from a right
    // answer and damages one part of it.
    wire::Message reply = viewerProof(first[0], c.spoil ? password : "13572468").reply;
    if (c.spoil) c.spoil(reply);
    auto proof = g.a.finish(reply);
    EXPECT_EQ(types(proof.replies), std::vector<std::string>{"auth_failed"});
    EXPECT_FALSE(proof.request);
    EXPECT_EQ(g.a.phase(), AdmissionPhase::idle);
    // A failure returns the phase to idle, so the same reply sent again finds no exchange to
    // finish.
    EXPECT_TRUE(g.a.finish(reply).replies.empty()) << "the exchange is over";
  }
}

TEST(Admission, APakeWithoutAKeyExchangeIsIgnored) {
  Gate g;
  wire::Message pake;
  pake.Type = "pake";
  auto proof = g.a.finish(pake);
  EXPECT_TRUE(proof.replies.empty());
  EXPECT_FALSE(proof.request);
  EXPECT_EQ(g.a.phase(), AdmissionPhase::idle);
}

// No wait through four failures. From the fifth the wait starts at 30 s and doubles each time: 6
// gives 60 s, 7 gives 120 s and 8 gives 240 s. From 9 the 480 s it would reach is capped at 300 s.
TEST(Admission, LockWaitGrowsFromTheFifthFailureToFiveMinutes) {
  struct Case {
    int fails;
    std::chrono::seconds wait;
  };
  const Case cases[] = {{0, 0s},   {1, 0s},   {4, 0s},   {5, 30s},  {6, 60s},
                        {7, 120s}, {8, 240s}, {9, 300s}, {10, 300s}, {1000, 300s}};
  for (const Case& c : cases) EXPECT_EQ(brevanta::lockWait(c.fails), c.wait) << c.fails << " failures";
}

TEST(Admission, WrongPasswordsLockOutLaterViewersUntilTheWaitHasPassed) {
  Gate g;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(g.failOnce(), std::vector<std::string>{"auth_failed"}) << i;

  // After five failures lockWait gives 30 s, so the next viewer is refused before any key
  // exchange.
  auto refused = g.a.begin(agentID, password, false);
  ASSERT_EQ(types(refused), (std::vector<std::string>{"denied", "kick"})) << "the sixth viewer";
  EXPECT_EQ(refused[0].Error, brevanta::deniedLockout);
  EXPECT_EQ(g.a.phase(), AdmissionPhase::idle);
  wire::Message pake;
  pake.Type = "pake";
  EXPECT_TRUE(g.a.finish(pake).replies.empty()) << "no exchange runs during a lockout";

  // One millisecond short of the wait is still a lockout. At exactly 30 s the attempt runs and
  // becomes the sixth failure, which by the table asks for 60 s.
  g.clock.advance(30s - 1ms);
  EXPECT_EQ(g.failOnce(), (std::vector<std::string>{"denied", "kick"}));
  g.clock.advance(1ms);
  EXPECT_EQ(g.failOnce(), std::vector<std::string>{"auth_failed"}) << "30 s later; the sixth failure";

  g.clock.advance(60s - 1ms);
  EXPECT_EQ(g.failOnce(), (std::vector<std::string>{"denied", "kick"}));
  g.clock.advance(1ms);
  ASSERT_TRUE(g.admitted()) << "the right password after the wait";
  EXPECT_EQ(g.failOnce(), std::vector<std::string>{"auth_failed"});
  // After a success the count starts again, so two failures stay below the five that start a
  // lockout.
  EXPECT_EQ(g.failOnce(), std::vector<std::string>{"auth_failed"}) << "a success starts the count again";
}

TEST(Admission, ANewViewerRefusesTheWaitingRequestAndTheOldOneCannotSettleTheNew) {
  Gate g;
  auto old = g.admitted();
  ASSERT_TRUE(old);
  auto fresh = g.admitted();  // another viewer joins and proves the password
  ASSERT_TRUE(fresh);
  // When a second viewer proves the password, the waiting request is answered false.
  EXPECT_EQ(old->decision.tryReceive(), std::optional<bool>(false)) << "the old request is refused";

  // Settling the refused request is rejected and leaves the new one waiting. answer then returns
  // no error and reaches only the new request.
  EXPECT_FALSE(g.a.settle(old));
  EXPECT_EQ(g.a.phase(), AdmissionPhase::awaitingApproval) << "the new request still waits";
  ASSERT_FALSE(g.a.answer(true));
  EXPECT_EQ(fresh->decision.tryReceive(), std::optional<bool>(true));

  EXPECT_TRUE(g.a.settle(fresh));
  EXPECT_EQ(g.a.phase(), AdmissionPhase::idle);
  // After settle the phase is idle, and answer gives an error text.
  EXPECT_EQ(g.a.answer(true).text(), "não há pedido de acesso");
}

TEST(Admission, ThePanelAnswersOnlyAWaitingRequestAndOnlyOnce) {
  Gate g;
  EXPECT_EQ(g.a.answer(true).text(), "não há pedido de acesso") << "no viewer yet";
  ASSERT_EQ(types(g.a.begin(agentID, password, false)), std::vector<std::string>{"pake"});
  // answer is refused in every phase but awaitingApproval.
  EXPECT_EQ(g.a.answer(true).text(), "não há pedido de acesso") << "during the key exchange";

  auto request = g.admitted();
  ASSERT_FALSE(g.a.answer(false));
  ASSERT_FALSE(g.a.answer(true));
  // The second answer returns no error but is not delivered. Only the first decision can be
  // received.
  EXPECT_EQ(request->decision.tryReceive(), std::optional<bool>(false)) << "the first answer counts";
  EXPECT_EQ(request->decision.tryReceive(), std::nullopt);

  auto next = g.admitted();
  // reset refuses a waiting request and leaves nothing for answer.
  g.a.reset();  // the viewer left
  EXPECT_EQ(next->decision.tryReceive(), std::optional<bool>(false));
  EXPECT_EQ(g.a.answer(true).text(), "não há pedido de acesso");
}

TEST(Admission, TheDecisionComesFromTheBoxThePanelTheTimeOutOrTheLink) {
  struct Case {
    const char* name;
    std::optional<bool> box;  // the person's click in the native box; nothing: no click
    std::function<void(Gate&, std::stop_source&)> meanwhile;
    bool admitted;
  };
  const Case cases[] = {
      {"OK in the box", true, nullptr, true},
      {"Cancel in the box", false, nullptr, false},
      {"the panel allows while the box is up", std::nullopt, [](Gate& g, std::stop_source&) { g.a.answer(true); },
       true},
      {"the panel refuses", std::nullopt, [](Gate& g, std::stop_source&) { g.a.answer(false); }, false},
      {"nobody answers for 30 s", std::nullopt,
       [](Gate& g, std::stop_source&) {
         // Checks that one wait is on the fake clock before advancing, so the advance ends a wait
         // that has already begun.
         ASSERT_TRUE(g.clock.awaitWaits(1));
         g.clock.advance(brevanta::approvalTimeout);
       },
       false},
      {"the link ends", std::nullopt, [](Gate&, std::stop_source& link) { link.request_stop(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate g;
    // When a box answer is set, the fake box returns that click. With nothing set the box stays up
    // until something else decides.
    if (c.box) g.dialogs.answerWith(*c.box);
    auto request = g.admitted();
    std::stop_source link;
    // The decision waits on its own thread so this thread can act while the box is shown. `link`
    // stands for the viewer's connection.
    auto decided = std::async(std::launch::async, [&] { return g.a.awaitDecision(request, link.get_token()); });
    // Waiting for the box first makes every `meanwhile` action happen while the box is up.
    ASSERT_TRUE(g.dialogs.waitShown(1, 5s));
    if (c.meanwhile) c.meanwhile(g, link);
    EXPECT_EQ(decided.get(), c.admitted);

    auto shown = g.dialogs.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, question);
    EXPECT_EQ(shown[0].caption, caption);
    // The box is shown with the approval timeout as its own limit. It is then brought to the front
    // by its caption and closed once a decision is made, whatever made it.
    EXPECT_EQ(shown[0].timeout, brevanta::approvalTimeout);
    EXPECT_TRUE(testing_support::eventually([&] { return g.dialogs.raisedCount() == 1; }))
        << "the box is brought to the front";
    EXPECT_EQ(g.dialogs.raised().at(0), caption);
    EXPECT_FALSE(g.dialogs.closed().empty()) << "the box is closed once the decision is made";
  }
}

}  // namespace
