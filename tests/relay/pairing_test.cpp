// Viewers joining agents, and how a pairing ends.
#include <gtest/gtest.h>

#include "relay_fixture.h"

namespace relay_test {
namespace {

class RelayPairing : public RelayFixture {
 protected:
  // Each test starts the relay; agents and viewers are created inside each test.
  void SetUp() override { startRelay(); }

  // A viewer at `path` asks for `id`; expects an error with `text`, then the end of the connection.
  void expectJoinRefused(const std::string& id, const std::string& text) {
    // Connects on "/viewer" and sends a join for id. The reply must be an error with exactly text,
    // and the connection must then end.
    auto viewer = connect("/viewer");
    ASSERT_TRUE(viewer && viewer->send(joinRequest(id)));
    auto reply = viewer->readMessage();
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ(reply->Type, "error") << id;
    EXPECT_EQ(reply->Error, text) << id;
    EXPECT_TRUE(viewer->waitClosed()) << id;
  }
};

TEST_F(RelayPairing, AgentLearnsWhetherTheViewerIsATechnician) {
  struct Case {
    std::string token;
    bool trusted;
  };
  // Only an exact technician credential is trusted. A prefix, a shortened or extended value, an
  // upper-case word and the agents' access key are not.
  const Case cases[] = {
      {technician, true},           {otherTechnician, true},    {"", false},
      {technician + "x", false},    {technician.substr(1), false}, {"TECHNICIAN-CREDENTIAL", false},
      {accessKey, false},  // an agents' key is no technician's credential
  };
  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  for (const Case& c : cases) {
    // Both viewer paths must report trust the same way.
    for (const char* path : {"/remote/viewer", "/viewer"}) {
      auto viewer = connect(path);
      ASSERT_TRUE(viewer && viewer->send(joinRequest(agentID, c.token)));
      auto joined = agent->readMessage();
      ASSERT_TRUE(joined) << c.token;
      EXPECT_EQ(joined->Type, "viewer_joined") << c.token;
      EXPECT_EQ(joined->Trusted, c.trusted) << "token \"" << c.token << "\" at " << path;
      // Closing the viewer makes the agent read viewer_left, which frees it for the next case.
      viewer.reset();
      auto left = agent->readMessage();
      ASSERT_TRUE(left && left->Type == "viewer_left") << c.token;
    }
  }
}

TEST_F(RelayPairing, UnknownAgentIsNotFound) {
  // The ID is not found before its agent registers. Afterwards, another 12-digit ID and an
  // 11-digit one get the same text.
  expectJoinRefused(agentID, "Computador não encontrado");
  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  expectJoinRefused("210987654321", "Computador não encontrado");
  expectJoinRefused("12345678901", "Computador não encontrado");
}

TEST_F(RelayPairing, SecondViewerFindsTheAgentBusy) {
  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  auto viewer = joinedViewer(*agent);
  ASSERT_TRUE(viewer);
  // The second viewer is refused and closed while the first stays paired.
  expectJoinRefused(agentID, "Computador ocupado");

  // The refused viewer left the first pairing as it was.
  ASSERT_TRUE(agent->sendText(R"({"type":"pake","pub":"still-paired"})"));
  auto frame = viewer->read();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->data, R"({"type":"pake","pub":"still-paired"})");
}

TEST_F(RelayPairing, FirstViewerMessageMustBeJoin) {
  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  auto viewer = connect("/viewer");
  // A pake as the first viewer message closes the connection without occupying the agent.
  ASSERT_TRUE(viewer && viewer->sendText(R"({"type":"pake","id":"123456789012"})"));
  EXPECT_TRUE(viewer->waitClosed());
  EXPECT_TRUE(joinedViewer(*agent)) << "the agent stayed free";
}

TEST_F(RelayPairing, KickDeliversWhatPrecededItThenClosesTheViewer) {
  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  auto viewer = joinedViewer(*agent);
  ASSERT_TRUE(viewer);

  const std::string denied = R"({"type":"denied","error":"Recusado pelo usuário"})";
  // 256 KiB of binary is still on its way to the viewer when the kick follows.
  ASSERT_TRUE(agent->sendBinary(std::string(256 << 10, 'x')));  // something still queued to the viewer
  ASSERT_TRUE(agent->sendText(denied));
  ASSERT_TRUE(agent->sendText(R"({"type":"kick"})"));

  // The viewer gets the binary and then the denied text before its connection ends, so the kick
  // does not discard what was queued.
  auto bulk = viewer->read();
  ASSERT_TRUE(bulk && bulk->binary);
  auto last = viewer->read();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->data, denied);
  EXPECT_TRUE(viewer->waitClosed());

  auto left = agent->readMessage();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->Type, "viewer_left");
  EXPECT_TRUE(joinedViewer(*agent)) << "a new viewer may join after a kick";
}

TEST_F(RelayPairing, ViewerLeavingFreesTheAgent) {
  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  // The joined viewer is destroyed at once, which ends its connection.
  joinedViewer(*agent).reset();
  auto left = agent->readMessage();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->Type, "viewer_left");
  EXPECT_TRUE(joinedViewer(*agent));
}

TEST_F(RelayPairing, AgentLeavingClosesItsViewer) {
  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  auto viewer = joinedViewer(*agent);
  ASSERT_TRUE(viewer);
  // Destroying the agent closes its viewer and removes the ID, so a later join finds nothing.
  agent.reset();
  EXPECT_TRUE(viewer->waitClosed());
  expectJoinRefused(agentID, "Computador não encontrado");
}

}  // namespace
}  // namespace relay_test
