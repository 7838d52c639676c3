/*
 * Tests the splitting of ws and wss relay addresses into host, port, request target and Host
 * header value, along with refusing malformed ones. Tests the choice of proxy from environment
 * variables for such an address, by scheme and NO_PROXY rules. Each proxy case rewrites the
 * process environment through ProxyEnv before asking.
 */
#include "net/url.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

TEST(Url, PartsOfRelayAddresses) {
  struct Case {
    const char* text;
    const char* host;
    const char* port;
    const char* target;
    const char* hostHeader;
  };
  // The default ports are 443 for wss and 80 for ws, and the Host value leaves a default port out
  // but keeps a given one. Scheme case is ignored, user info and fragment are dropped, IPv6
  // brackets leave the host but stay in the Host value, and a missing path becomes "/" ahead of
  // the query.
  const Case cases[] = {
      {"wss://relay.example/remote/agent", "relay.example", "443", "/remote/agent", "relay.example"},
      {"ws://127.0.0.1:8080/agent?x=1#frag", "127.0.0.1", "8080", "/agent?x=1", "127.0.0.1:8080"},
      {"WSS://user:pw@relay.example:8443", "relay.example", "8443", "/", "relay.example:8443"},
      {"ws://[::1]:9/agent", "::1", "9", "/agent", "[::1]:9"},
      {"ws://relay.example?q", "relay.example", "80", "/?q", "relay.example"},
  };
  for (const Case& c : cases) {
    auto u = net::parseUrl(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->port, c.port) << c.text;
    EXPECT_EQ(u->target, c.target) << c.text;
    EXPECT_EQ(u->hostHeader(), c.hostHeader) << c.text;
  }
  // In order: no scheme, an unsupported scheme, no host, a port that is not a number, an unclosed
  // bracket, and a port above 65535.
  for (const char* bad : {"relay.example", "ftp://x", "ws://", "ws://host:port", "ws://[::1", "ws://h:123456"})
    EXPECT_FALSE(net::parseUrl(bad)) << bad;
}

// Both spellings of every proxy variable are cleared first so the runner's environment cannot leak
// into a case. Only three names are ever set, so the destructor removes just those.
struct ProxyEnv {
  ProxyEnv(const char* https, const char* http, const char* noProxy) {
    for (const char* n : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) ::unsetenv(n);
    if (https) ::setenv("HTTPS_PROXY", https, 1);
    if (http) ::setenv("http_proxy", http, 1);
    if (noProxy) ::setenv("NO_PROXY", noProxy, 1);
  }
  ~ProxyEnv() {
    for (const char* n : {"HTTPS_PROXY", "http_proxy", "NO_PROXY"}) ::unsetenv(n);
  }
};

TEST(Url, ProxyFromTheEnvironment) {
  struct Case {
    const char* https;
    const char* http;
    const char* noProxy;
    const char* target;
    const char* proxyHostPort;  // empty: dial directly
  };
  // A proxy value may omit its scheme. ws follows the HTTP proxy. Loopback targets go direct. A
  // NO_PROXY entry matches the host or a domain suffix, with or without a leading dot, but not a
  // bare substring like "ample". An entry with a port matches only that port, where the default
  // 443 counts. "*" sends everything direct.
  const Case cases[] = {
      {"http://proxy:3128", nullptr, nullptr, "wss://relay.example/remote", "proxy:3128"},
      {"proxy:3128", nullptr, nullptr, "wss://relay.example/remote", "proxy:3128"},
      {nullptr, "http://p2:8080", nullptr, "ws://relay.example:81", "p2:8080"},
      {nullptr, "http://p2:8080", nullptr, "wss://relay.example", ""},  // wss follows HTTPS_PROXY only
      {"http://proxy:3128", nullptr, nullptr, "wss://localhost:9", ""},
      {"http://proxy:3128", nullptr, nullptr, "wss://127.0.0.1:9", ""},
      {"http://proxy:3128", nullptr, "example", "wss://relay.example", ""},
      {"http://proxy:3128", nullptr, ".example", "wss://relay.example", ""},
      {"http://proxy:3128", nullptr, "other.example, relay.example:443", "wss://relay.example", ""},
      {"http://proxy:3128", nullptr, "relay.example:8443", "wss://relay.example", "proxy:3128"},
      {"http://proxy:3128", nullptr, "*", "wss://relay.example", ""},
      {"http://proxy:3128", nullptr, "ample", "wss://relay.example", "proxy:3128"},
  };
  for (const Case& c : cases) {
    ProxyEnv env(c.https, c.http, c.noProxy);
    // Every target in the table parses, so the result is used without a check.
    auto proxy = net::proxyFor(*net::parseUrl(c.target));
    std::string got = proxy ? proxy->host + ":" + proxy->port : "";
    EXPECT_EQ(got, c.proxyHostPort) << c.target << " NO_PROXY=" << (c.noProxy ? c.noProxy : "");
  }
}

}  // namespace
