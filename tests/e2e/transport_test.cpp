// How the agent reaches the relay: wss with certificate checks, and HTTP CONNECT proxies.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "agent/agent.h"
#include "net/ws_client.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_system_info.h"
#include "support/connect_proxy.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/relay_process.h"
#include "support/scripted_relay.h"
#include "support/test_ca.h"
#include "viewer/test_viewer.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

// Shared by every test here: its id is what viewers join by and its password what they
// authenticate with.
const brevanta::Identity agentIdentity{"123456789012", "24681357", "0123456789abcdef0123456789abcdef", false};

// SSL_CERT_FILE for one test.
struct TrustedCA {
  // The last argument overwrites any value already set; the destructor removes the variable rather
  // than putting back an earlier one.
  explicit TrustedCA(const std::string& file) { ::setenv("SSL_CERT_FILE", file.c_str(), 1); }
  ~TrustedCA() { ::unsetenv("SSL_CERT_FILE"); }
};

struct TlsRelay {
  testing_support::TempDir dir;
  // Members are built in declaration order, so dir exists before the certificates are made in it
  // and the certificates exist before the relay reads their files.
  testing_support::TestCertificates certs = testing_support::makeTestCertificates(dir.path());
  // Port 0 lets the system pick a free port; k1 is the only access key the relay accepts.
  testing_support::RelayProcess relay{R"({"listen":"127.0.0.1:0","cert":")" + certs.certFile + R"(","key":")" +
                                      certs.keyFile + R"(","accessKeys":["k1"]})"};
  // The relay's address under the name its certificate carries.
  std::string url() const {
    std::string u = relay.url();
    auto at = u.find("127.0.0.1");
    return at == std::string::npos ? u : u.replace(at, 9, "localhost");
  }
};

struct Agent {
  testing_support::FakeClock clock;
  platform::FakeDialogs dialogs;
  platform::FakeSystemInfo sys;
  platform::FakeClipboard clipboard;
  // Built after clock, dialogs and sys, which it takes; clipboard is declared before it too, so it
  // outlives the agent that is handed it through setDesktop.
  brevanta::Agent a{agentIdentity, false, "csrf", brevanta::AgentSettings{"0.8.10", "", ""}, clock, dialogs, sys};
};

TEST(Transport, WssThroughATrustedCertificateCarriesAWholeSession) {
  TlsRelay tls;
  ASSERT_TRUE(tls.url().starts_with("wss://localhost:")) << tls.url();
  // Trust must be in place before start, because the agent checks the relay's certificate while
  // connecting.
  TrustedCA trust(tls.certs.caFile);
  Agent agent;
  agent.dialogs.answerWith(true);
  // The clock only moves when a test advances it.
  agent.clock.autoAdvance = false;
  agent.a.setDesktop(brevanta::Desktop{nullptr, nullptr, &agent.clipboard});
  // start reports success as a false error.
  ASSERT_FALSE(agent.a.start(tls.url(), "k1"));
  ASSERT_TRUE(eventually([&] { return agent.a.stateWord() == brevanta::stateReady; })) << agent.a.failureText();

  auto v = viewer::TestViewer::join(tls.url(), agentIdentity.id);
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_FALSE((*v)->authenticate(agentIdentity.password));
  // With the dialog answering yes, authentication leads straight into the session.
  ASSERT_TRUE(eventually([&] { return agent.a.stateWord() == brevanta::stateInSession; }));
  // A clipboard text far larger than one TLS record crosses whole.
  const std::string copied(250000, 'x');
  // Copying locally makes the agent send a clipboard message, which must arrive as one sealed
  // frame holding all 250000 characters.
  agent.clipboard.copyLocally(copied);
  auto frame = (*v)->readSealed();
  ASSERT_TRUE(frame) << frame.error().text();
  auto m = wire::Unmarshal(std::string(frame->payload.begin(), frame->payload.end()));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Type, "clipboard");
  EXPECT_EQ(m->Text, copied);
}

TEST(Transport, UntrustedCertificateOrWrongHostNameIsRefused) {
  TlsRelay tls;
  testing_support::TempDir otherDir;
  auto other = testing_support::makeTestCertificates(otherDir.path());
  {
    TrustedCA trust(other.caFile);  // a CA that did not sign the relay's certificate
    // The empty braces give no stop token, so only the failed certificate check ends this dial.
    auto c = net::dial(tls.url() + "/agent", {});
    ASSERT_FALSE(c);
    // The error text must name tls, telling a certificate failure apart from an unreachable relay.
    EXPECT_NE(c.error().text().find("tls"), std::string::npos) << c.error().text();
  }
  {
    TrustedCA trust(tls.certs.caFile);
    std::string wrongName = tls.url();
    // localhost.localdomain points at the same relay, but the certificate only carries localhost.
    wrongName.replace(wrongName.find("localhost"), 9, "localhost.localdomain");
    // The same trust with the right name succeeds, so the refusal below comes from the name alone.
    auto ok = net::dial(tls.url() + "/agent", {});
    EXPECT_TRUE(ok) << ok.error().text();
    auto c = net::dial(wrongName + "/agent", {});
    EXPECT_FALSE(c) << "a certificate for localhost does not serve another name";
  }
  {
    TrustedCA trust(other.caFile);
    Agent agent;
    // start itself succeeds; the refused connection only shows later as failureRelayDown while the
    // state stays at connecting.
    ASSERT_FALSE(agent.a.start(tls.url(), "k1"));
    ASSERT_TRUE(eventually([&] { return agent.a.failureText() == brevanta::failureRelayDown; }));
    EXPECT_EQ(agent.a.stateWord(), brevanta::stateConnecting);
  }
}

TEST(Transport, ProxyVariablesTunnelThroughConnect) {
  // The scripted relay reads the agent's first message, switches to text frames and answers with
  // registered.
  testing_support::ScriptedRelay relay([&](testing_support::ScriptedRelay::Ws& ws, int) {
    relay.readFirst(ws);
    ws.text(true);
    boost::system::error_code ec;
    ws.write(boost::asio::buffer(std::string(R"({"type":"registered"})")), ec);
  });
  testing_support::ConnectProxy proxy;
  // The port is everything after the last colon of the relay's address.
  std::string port = relay.url().substr(relay.url().rfind(':') + 1);
  std::string proxyURL = proxy.url();
  ::setenv("HTTP_PROXY", proxyURL.insert(7, "ana:s3nha@").c_str(), 1);
  {
    // A name only the proxy knows: the agent must not resolve it itself.
    auto c = net::dial("ws://relay.invalid:" + port + "/agent", {});
    ::unsetenv("HTTP_PROXY");
    // HTTP_PROXY is removed right after the dial, before any check can return, so later dials in
    // this process go direct.
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_FALSE((*c)->write(false, R"({"type":"register"})", 2s));
    auto answer = (*c)->read(2s);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->data, R"({"type":"registered"})");
  }
  auto requests = proxy.requests();
  // Exactly one request reached the proxy: the tunnel for this dial.
  ASSERT_EQ(requests.size(), 1u);
  // The CONNECT line carries relay.invalid unresolved, so only the proxy looked the name up.
  EXPECT_TRUE(requests[0].starts_with("CONNECT relay.invalid:" + port + " HTTP/1.1")) << requests[0];
  // The user and password put into the proxy URL must reach the proxy as Basic credentials.
  EXPECT_NE(requests[0].find("Proxy-Authorization: Basic YW5hOnMzbmhh"), std::string::npos) << requests[0];
}

TEST(Transport, OpeningGivesUpAtItsTimeLimitAndOnStop) {
  // A listener that never answers the upgrade.
  boost::asio::io_context io;
  // Port 0 picks a free port; connections are taken into the backlog but nothing reads them,
  // because io is never run.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::string url = "ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/agent";
  auto began = std::chrono::steady_clock::now();
  // The 200 ms limit must end the dial, well within the two-second check below.
  auto timedOut = net::dial(url, {}, net::DialOptions{200ms, 1 << 20});
  EXPECT_FALSE(timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);

  std::stop_source stop;
  // The stop comes 50 ms in, while the dial waits on the silent listener.
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  // No options are given here, so the stop token is what ends the attempt.
  auto stopped = net::dial(url, stop.get_token());
  stopper.join();
  EXPECT_FALSE(stopped);
}

}  // namespace
