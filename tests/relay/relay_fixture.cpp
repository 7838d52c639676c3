/*
 * Builds what the relay tests repeat: a config with two access keys and two technicians, register
 * and join messages, and fixture steps that start the relay and walk an agent and a viewer through
 * registration, join and auth_ok. Each step reads the reply the relay should send next and returns
 * nothing when it differs. The steps therefore run in order: registeredAgent, then joinedViewer on
 * that agent, then proveViewer.
 */
#include "relay_fixture.h"

namespace relay_test {

relay::RelayConfig plainConfig() {
  relay::RelayConfig config;
  // Port 0 lets the system pick a free port; tests learn the real one from server->url().
  config.listen = *relay::parseListenAddress("127.0.0.1:0");
  config.accessKeys = {accessKey, otherAccessKey};
  config.technicians = {technician, otherTechnician};
  return config;
}

wire::Message registration(const std::string& id, const std::string& ownerSecret, const std::string& key) {
  wire::Message m;
  m.Type = "register";
  m.ID = id;
  m.Code = ownerSecret;
  m.AccessKey = key;
  m.Platform = "linux";
  m.Name = "test-pc";
  m.Fp = {"mid:1"};
  m.Version = "0.8.10";
  return m;
}

wire::Message joinRequest(const std::string& id, const std::string& token) {
  wire::Message m;
  m.Type = "join";
  m.ID = id;
  m.Token = token;
  return m;
}

void RelayFixture::startRelay() {
  auto started = relay::Server::start(config, limits);
  // ASSERT_TRUE returns only from startRelay, not from the calling test, so server stays null when
  // the start fails.
  ASSERT_TRUE(started) << started.error().text();
  server = std::move(*started);
}

std::unique_ptr<TestClient> RelayFixture::connect(const std::string& path) {
  auto client = TestClient::connect(server->url(), path);
  EXPECT_TRUE(client) << "no connection to " << path;
  return client;
}

std::unique_ptr<TestClient> RelayFixture::registeredAgent(const std::string& id, const std::string& ownerSecret) {
  auto agent = connect("/remote/agent");
  // registration is sent with the default access key, accessKey, which plainConfig accepts.
  if (!agent || !agent->send(registration(id, ownerSecret))) return nullptr;
  auto reply = agent->readMessage();
  EXPECT_TRUE(reply && reply->Type == "registered") << "agent " << id << " not registered";
  return reply && reply->Type == "registered" ? std::move(agent) : nullptr;
}

std::unique_ptr<TestClient> RelayFixture::joinedViewer(TestClient& agent, const std::string& id) {
  auto viewer = connect("/remote/viewer");
  if (!viewer || !viewer->send(joinRequest(id))) return nullptr;
  // The join is confirmed on the agent's side: the relay tells the agent, and the viewer itself is
  // read nothing here.
  auto joined = agent.readMessage();
  EXPECT_TRUE(joined && joined->Type == "viewer_joined") << "agent " << id << " not told of the viewer";
  return joined && joined->Type == "viewer_joined" ? std::move(viewer) : nullptr;
}

void RelayFixture::proveViewer(TestClient& agent, TestClient& viewer) {
  ASSERT_TRUE(agent.sendText(R"({"type":"auth_ok"})"));
  auto ok = viewer.readMessage();
  ASSERT_TRUE(ok && ok->Type == "auth_ok");
}

}  // namespace relay_test
