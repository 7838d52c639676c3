#pragma once
// A relay running in this process on 127.0.0.1, and the steps most tests take with it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "relay/config.h"
#include "relay/server.h"
#include "support/temp_dir.h"
#include "test_client.h"

namespace relay_test {

inline const std::string accessKey = "access-key-one";
inline const std::string otherAccessKey = "access-key-two";
inline const std::string technician = "technician-credential";
inline const std::string otherTechnician = "second-technician";
inline const std::string agentID = "123456789012";
inline const std::string owner = "0123456789abcdef0123456789abcdef";
inline const std::string otherOwner = "fedcba9876543210fedcba9876543210";

relay::RelayConfig plainConfig();  // ws on 127.0.0.1, any port, the keys and technicians above

wire::Message registration(const std::string& id = agentID, const std::string& ownerSecret = owner,
                           const std::string& key = accessKey);
wire::Message joinRequest(const std::string& id = agentID, const std::string& token = "");

class RelayFixture : public ::testing::Test {
 protected:
  void TearDown() override { server.reset(); }

  // Starts the relay with `config` and `limits`; the test fails when it cannot.
  void startRelay();
  std::unique_ptr<TestClient> connect(const std::string& path);
  // An agent that registered and was told "registered".
  std::unique_ptr<TestClient> registeredAgent(const std::string& id = agentID, const std::string& ownerSecret = owner);
  // A viewer joined to `agent`, whose "viewer_joined" has been read.
  std::unique_ptr<TestClient> joinedViewer(TestClient& agent, const std::string& id = agentID);
  // The agent tells a joined viewer "auth_ok", after which the relay carries the viewer's binary frames.
  void proveViewer(TestClient& agent, TestClient& viewer);

  testing_support::TempDir dir;
  relay::RelayConfig config = plainConfig();
  relay::ConnectionLimits limits;
  std::unique_ptr<relay::Server> server;
};

}  // namespace relay_test
