// wss: the relay with a certificate from the test CA, reached by name.
#include <gtest/gtest.h>

#include "relay_fixture.h"
#include "support/test_ca.h"

namespace relay_test {
namespace {

class RelayTls : public RelayFixture {
 protected:
  void SetUp() override {
    // The certificates are written into the fixture's temporary directory, and cert and key are
    // set before startRelay so the relay serves wss.
    certs = testing_support::makeTestCertificates(dir.path());
    config.cert = certs.certFile;
    config.key = certs.keyFile;
    startRelay();
    port = server->url().substr(server->url().rfind(':'));
  }

  testing_support::TestCertificates certs;
  std::string port;  // ":<number>"
};

TEST_F(RelayTls, AgentAndViewerPairOverWss) {
  ASSERT_EQ(server->url().rfind("wss://127.0.0.1:", 0), 0u) << server->url();
  auto agent = TestClient::connect("wss://localhost" + port, "/agent", certs.caFile);
  ASSERT_TRUE(agent);
  ASSERT_TRUE(agent->send(registration()));
  auto registered = agent->readMessage();
  ASSERT_TRUE(registered && registered->Type == "registered");

  auto viewer = TestClient::connect("wss://127.0.0.1" + port, "/viewer", certs.caFile);
  ASSERT_TRUE(viewer && viewer->send(joinRequest(agentID, technician)));
  auto joined = agent->readMessage();
  // The join's token is technician, one of the technicians in plainConfig, and the agent is told
  // the viewer is Trusted.
  ASSERT_TRUE(joined && joined->Type == "viewer_joined" && joined->Trusted);
  ASSERT_TRUE(agent->sendText(R"({"type":"pake","pub":"over-tls"})"));
  auto frame = viewer->read();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->data, R"({"type":"pake","pub":"over-tls"})");
}

TEST_F(RelayTls, PlainWebSocketIsNotServed) {
  // The relay set up for TLS does not complete a plain WebSocket handshake on its port.
  EXPECT_FALSE(TestClient::connect("ws://127.0.0.1" + port, "/agent"));
}

}  // namespace
}  // namespace relay_test
