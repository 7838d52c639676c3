/*
 * Checks relay::parseConfig, which turns JSON text plus the configuration's folder into a config
 * or an error, and relay::loadConfig, which reads a file and puts its path into any error. The
 * tests cover reading every field and the rule that plain WebSocket may listen only on loopback
 * unless both a certificate and a key are given. They also cover refusing incomplete, malformed or
 * wrongly typed input.
 */
#include "relay/config.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using relay::parseConfig;

TEST(RelayConfig, ReadsEveryFieldAndTakesRelativeFilesFromTheConfigFolder) {
  // The second argument is the config folder: the relative "tls/cert.pem" becomes
  // "/srv/relay/tls/cert.pem", while the absolute key path stays as written.
  auto config = parseConfig(R"({"listen":"[::]:8443","cert":"tls/cert.pem","key":"/etc/relay/key.pem",
                               "accessKeys":["k1","k2"],"technicians":["t1"],"stateFile":"state.json"})",
                            "/srv/relay");
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(relay::endpointText(config->listen), "[::]:8443");
  EXPECT_EQ(config->cert, "/srv/relay/tls/cert.pem");
  EXPECT_EQ(config->key, "/etc/relay/key.pem");
  EXPECT_EQ(config->accessKeys, (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(config->technicians, std::vector<std::string>{"t1"});
  EXPECT_EQ(config->stateFile, "/srv/relay/state.json");
  // Both cert and key are set here, so usesTls must report true.
  EXPECT_TRUE(config->usesTls());
}

TEST(RelayConfig, PlainWebSocketOnlyOnLoopback) {
  struct Case {
    const char* listen;
    bool accepted;
  };
  for (const Case& c : {Case{"127.0.0.1:0", true}, Case{"127.8.9.10:80", true}, Case{"[::1]:8080", true},
                        Case{"0.0.0.0:80", false}, Case{"192.168.1.20:8080", false}, Case{"[::]:80", false}}) {
    // The doubled braces are fmt escapes for the literal JSON braces; only the listen value is
    // substituted.
    auto config = parseConfig(fmt::format(R"({{"listen":"{}","accessKeys":["k"]}})", c.listen), "");
    EXPECT_EQ(bool(config), c.accepted) << c.listen;
    if (!c.accepted) {
      // A refusal must explain itself, with the word "loopback" in its text.
      EXPECT_NE(config.error().text().find("loopback"), std::string::npos) << config.error().text();
    }
    // The same address is fine once TLS is configured.
    EXPECT_TRUE(parseConfig(fmt::format(R"({{"listen":"{}","cert":"c","key":"k","accessKeys":["k"]}})", c.listen), ""))
        << c.listen;
  }
}

TEST(RelayConfig, RefusesIncompleteOrMalformedConfigurations) {
  for (const char* json : {
           R"({"accessKeys":["k"]})",                                      // no listen address
           R"({"listen":"localhost:80","accessKeys":["k"]})",              // a name, not an address
           R"({"listen":"127.0.0.1","accessKeys":["k"]})",                 // no port
           R"({"listen":"127.0.0.1:65536","accessKeys":["k"]})",           // port out of range
           R"({"listen":"127.0.0.1:8x","accessKeys":["k"]})",              // port not a number
           R"({"listen":"127.0.0.1:0","cert":"c","accessKeys":["k"]})",    // cert without key
           R"({"listen":"127.0.0.1:0","key":"k","accessKeys":["k"]})",     // key without cert
           R"({"listen":"127.0.0.1:0"})",                                  // no access key
           R"({"listen":"127.0.0.1:0","accessKeys":[]})",                  // no access key
           R"({"listen":"127.0.0.1:0","accessKeys":["k",""]})",            // an empty access key
           R"({"listen":"127.0.0.1:0","accessKeys":["k"],"technicians":[""]})",  // an empty credential
           R"({"listen":"127.0.0.1:0","accessKeys":"k"})",                 // wrong JSON type
           R"(["listen"])",                                                // not an object
       })
    EXPECT_FALSE(parseConfig(json, "")) << json;
}

// loadConfig fails when the content breaks a rule, and the file path must then appear in the error
// text. It also fails when the file does not exist.
TEST(RelayConfig, LoadNamesTheFileInItsErrors) {
  testing_support::TempDir dir;
  std::string path = dir / "relay.json";
  testing_support::writeAll(path, R"({"listen":"0.0.0.0:80","accessKeys":["k"]})");
  auto config = relay::loadConfig(path);
  ASSERT_FALSE(config);
  EXPECT_NE(config.error().text().find(path), std::string::npos) << config.error().text();
  EXPECT_FALSE(relay::loadConfig(dir / "missing.json"));
}

}  // namespace
