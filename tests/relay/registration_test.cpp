// Agents registering: who is let in, who is refused with which text, and which connection wins.
#include <gtest/gtest.h>

#include "relay_fixture.h"

namespace relay_test {
namespace {

class RelayRegistration : public RelayFixture {
 protected:
  // Each test starts with a running relay.
  void SetUp() override { startRelay(); }

  // Sends `m` as an agent; expects an error with `text`, then the end of the connection.
  void expectRefusal(const wire::Message& m, const std::string& text, const std::string& why) {
    // Connects on "/agent" and sends m as the first message. It then requires the error text and
    // the close, labelling any failure with why.
    auto agent = connect("/agent");
    ASSERT_TRUE(agent);
    ASSERT_TRUE(agent->send(m));
    auto reply = agent->readMessage();
    ASSERT_TRUE(reply) << why;
    EXPECT_EQ(reply->Type, "error") << why;
    EXPECT_EQ(reply->Error, text) << why;
    EXPECT_TRUE(agent->waitClosed()) << why;
  }
};

TEST_F(RelayRegistration, BothAgentPathsRegister) {
  // A query string after "/agent" does not change which path matches.
  for (const char* path : {"/remote/agent", "/agent", "/agent?v=0.8.10"}) {
    auto agent = connect(path);
    ASSERT_TRUE(agent) << path;
    ASSERT_TRUE(agent->send(registration()));
    auto reply = agent->readMessage();
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->Type, "registered") << path;
  }
}

TEST_F(RelayRegistration, UnknownPathsAreRefused) {
  // Near misses of the agent path must fail to connect: the bare root, a prefix, a plural and an
  // extra segment.
  for (const char* path : {"/", "/remote", "/agents", "/remote/agent/x"})
    EXPECT_FALSE(TestClient::connect(server->url(), path)) << path;
}

TEST_F(RelayRegistration, RefusalsInTheirOrder) {
  struct Case {
    const char* why;
    wire::Message m;
    std::string text;
  };
  const std::string denied = "Acesso ao servidor negado";
  const std::string invalid = "Identificação inválida";
  // The access key is checked first: the third case also has a bad ID and owner but still gets the
  // access-denied text. The remaining cases require an ID of exactly 12 digits and an owner secret
  // of exactly 32 lower-case hex characters.
  const Case cases[] = {
      {"unknown access key", registration(agentID, owner, "access-key-three"), denied},
      {"no access key", registration(agentID, owner, ""), denied},
      {"access key checked before the ID", registration("12345", "x", "wrong"), denied},
      {"ID of 11 digits", registration("12345678901"), invalid},
      {"ID of 13 digits", registration("1234567890123"), invalid},
      {"ID with a letter", registration("12345678901a"), invalid},
      {"empty ID", registration(""), invalid},
      {"owner secret in uppercase", registration(agentID, "0123456789ABCDEF0123456789ABCDEF"), invalid},
      {"owner secret of 31 characters", registration(agentID, owner.substr(1)), invalid},
      {"owner secret of 33 characters", registration(agentID, owner + "0"), invalid},
      {"owner secret not hexadecimal", registration(agentID, "g123456789abcdef0123456789abcdef"), invalid},
  };
  for (const Case& c : cases) expectRefusal(c.m, c.text, c.why);
}

TEST_F(RelayRegistration, FirstMessageMustBeRegister) {
  auto joinFirst = connect("/agent");
  // A join as the agent's first message closes the connection.
  ASSERT_TRUE(joinFirst && joinFirst->send(joinRequest()));
  EXPECT_TRUE(joinFirst->waitClosed());

  auto binaryFirst = connect("/agent");
  // A register sent as a binary frame instead of text is refused as well.
  ASSERT_TRUE(binaryFirst && binaryFirst->sendBinary(wire::Marshal(registration())));
  EXPECT_TRUE(binaryFirst->waitClosed());

  // Neither refused attempt bound or occupied the ID.
  EXPECT_TRUE(registeredAgent()) << "the ID stayed free";
}

TEST_F(RelayRegistration, IDBelongsToItsFirstOwner) {
  // The owner binding outlives the connection that made it, so the other owner is refused even
  // while no agent is online.
  registeredAgent(agentID, owner).reset();
  expectRefusal(registration(agentID, otherOwner), "Identificação inválida", "other owner, agent offline");

  auto agent = registeredAgent(agentID, owner);
  ASSERT_TRUE(agent);
  expectRefusal(registration(agentID, otherOwner), "Identificação inválida", "other owner, agent online");
  // The refused attempt did not push the owner's agent offline.
  EXPECT_TRUE(joinedViewer(*agent));
}

TEST_F(RelayRegistration, NewRegistrationReplacesTheOldConnectionOfTheID) {
  auto first = registeredAgent();
  ASSERT_TRUE(first);
  auto firstViewer = joinedViewer(*first);
  ASSERT_TRUE(firstViewer);

  // A second registration of the same ID wins: the first connection and its paired viewer are both
  // closed.
  auto second = registeredAgent();
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->waitClosed());
  EXPECT_TRUE(firstViewer->waitClosed());
  EXPECT_TRUE(joinedViewer(*second)) << "viewers reach the newer connection";
}

TEST_F(RelayRegistration, BindingsSurviveARestartThroughTheStateFile) {
  server.reset();
  // The restarted relay keeps bindings in a state file in the test folder, so the first owner's
  // binding is read back after the second restart.
  config.stateFile = dir / "state.json";
  startRelay();
  registeredAgent(agentID, owner).reset();

  server.reset();
  startRelay();
  expectRefusal(registration(agentID, otherOwner), "Identificação inválida", "after restart");
  EXPECT_TRUE(registeredAgent(agentID, owner));
}

}  // namespace
}  // namespace relay_test
