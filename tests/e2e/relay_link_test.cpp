// The agent's relay link against scripted relays: what "register" carries, refusals, back-off
// and reconnection.
#include <gtest/gtest.h>

#include <thread>

#include "agent/agent.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_system_info.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/scripted_relay.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::FakeClock;
using testing_support::ScriptedRelay;

// The id, password and owner secret here are what the register checks compare against; the
// password must never appear in anything the agent sends.
const brevanta::Identity agentIdentity{"123456789012", "24681357", "0123456789abcdef0123456789abcdef", false};

// Sends one text frame; a failed write is left in ec unchecked, so the error_code overload reports
// it without throwing.
void reply(ScriptedRelay::Ws& ws, const std::string& text) {
  boost::system::error_code ec;
  ws.text(true);
  ws.write(boost::asio::buffer(text), ec);
}

// Keeps the relay's side open by reading until a read fails, which happens when the agent closes
// the link; a script that returns instead hangs up at once.
void holdOpen(ScriptedRelay::Ws& ws) {
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  while (!ec) ws.read(buffer, ec);
}

// The fakes are declared before the agent, so they are built first and destroyed after it.
struct Link {
  FakeClock clock;
  platform::FakeDialogs dialogs;
  platform::FakeSystemInfo sys;
  std::unique_ptr<brevanta::Agent> a;
  Link() {
    sys.installID = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    sys.exe = "/home/test/Downloads/brevanta-remote";  // a standalone copy
    // The first AgentSettings value is what register carries as Version, as checked below.
    a = std::make_unique<brevanta::Agent>(agentIdentity, false, "csrf", brevanta::AgentSettings{"0.8.10", "", ""},
                                          clock, dialogs, sys);
  }
};

// One registration against a relay that answers "registered" and then stays open, checked field by
// field.
TEST(RelayLink, RegisterCarriesIdentityMachineAndVersion) {
  ScriptedRelay relay([&](ScriptedRelay::Ws& ws, int) {
    relay.readFirst(ws);
    reply(ws, R"({"type":"registered"})");
    holdOpen(ws);
  });
  Link link;
  // start returns a util::Error that is empty on success, so ASSERT_FALSE means it was accepted.
  ASSERT_FALSE(link.a->start(relay.url() + "//", "k1")) << "trailing slashes are dropped";
  ASSERT_TRUE(eventually([&] { return link.a->stateWord() == brevanta::stateReady; }));
  auto first = relay.firstMessages();
  // Exactly one first message means the agent dialled once and stayed on that connection.
  ASSERT_EQ(first.size(), 1u);
  auto reg = wire::Unmarshal(first[0]);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->Type, "register");
  EXPECT_EQ(reg->ID, agentIdentity.id);
  EXPECT_EQ(reg->Code, agentIdentity.ownerSecret) << "the owner secret, never the password";
  EXPECT_EQ(reg->AccessKey, "k1");
  EXPECT_EQ(reg->Platform, "linux");
  EXPECT_EQ(reg->Name, "test-host");
  EXPECT_EQ(reg->Version, "0.8.10");
  EXPECT_EQ(reg->Fp.size(), 1u);
  EXPECT_EQ(first[0].find("installed"), std::string::npos) << "a standalone copy sends no installed key";
  EXPECT_EQ(first[0].find(agentIdentity.password), std::string::npos);
  EXPECT_EQ(link.a->failureText(), "");
}

// Whether a refusal is fatal follows the error text, not the message type. A "whatever" type
// carrying a fatal text still stops the agent, while an "error" type with a retryable text is
// redialled. A missing error or a reply that is not JSON is retried with no failure text.
TEST(RelayLink, RefusalsTable) {
  struct Case {
    std::string answer;
    bool fatal;
    std::string failure;
  };
  const Case cases[] = {
      {R"({"type":"error","error":"Acesso ao servidor negado"})", true, "Acesso ao servidor negado"},
      {R"({"type":"whatever","error":"Identificação inválida"})", true, "Identificação inválida"},
      {R"({"type":"error","error":"Servidor em manutenção"})", false, "Servidor em manutenção"},
      {R"({"type":"error"})", false, ""},
      {R"(not json)", false, ""},
  };
  for (const Case& c : cases) {
    // Each case builds a new relay whose script answers once and then returns, hanging up on the
    // agent.
    ScriptedRelay relay([&](ScriptedRelay::Ws& ws, int) {
      relay.readFirst(ws);
      reply(ws, c.answer);
    });
    Link link;
    ASSERT_FALSE(link.a->start(relay.url(), "k1"));
    if (c.fatal) {
      ASSERT_TRUE(eventually([&] { return link.a->stateWord() == brevanta::stateDisconnected; })) << c.answer;
      // The agent is already disconnected here; the pause gives a redial time to show up in the
      // connection count.
      std::this_thread::sleep_for(50ms);  // room for a redial that must not happen
      EXPECT_EQ(relay.connections(), 1) << c.answer;
    } else {
      // Three or more connections show repeated redials, not a single retry.
      EXPECT_TRUE(eventually([&] { return relay.connections() >= 3; })) << c.answer << ": retried";
      EXPECT_NE(link.a->stateWord(), brevanta::stateDisconnected);
    }
    EXPECT_EQ(link.a->failureText(), c.failure) << c.answer;
    // stop ends the retry loop before the link, and then the relay, are destroyed at the end of
    // the iteration.
    link.a->stop();
  }
}

TEST(RelayLink, DialFailuresBackOffTwoToThirtyTwoSeconds) {
  // A port nobody listens on: every dial fails at once.
  boost::asio::io_context io;
  // Binding to port 0 gets a free port number. Closing the acceptor leaves nothing listening
  // there, so every dial fails.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::string url = "ws://127.0.0.1:" + std::to_string(probe.local_endpoint().port());
  probe.close();

  Link link;
  ASSERT_FALSE(link.a->start(url, "k1"));
  // awaitWaits(7) blocks until the agent has asked the fake clock for seven waits. The back-off
  // doubles from 2s and is capped at 32s: 2, 4, 8, 16, 32, 32, 32.
  ASSERT_TRUE(link.clock.awaitWaits(7));
  link.a->stop();
  auto waits = link.clock.waits();
  std::vector<std::chrono::milliseconds> expected{2s, 4s, 8s, 16s, 32s, 32s, 32s};
  EXPECT_EQ(std::vector(waits.begin(), waits.begin() + 7), expected);
  EXPECT_EQ(link.a->failureText(), brevanta::failureRelayDown);
  EXPECT_EQ(link.a->stateWord(), brevanta::stateStopped);
}

// Link is declared before the relay because the script uses link.clock, so here the relay is
// destroyed first.
TEST(RelayLink, LongConnectionResetsTheBackoffAndTheAgentRegistersAgain) {
  Link link;
  ScriptedRelay relay([&](ScriptedRelay::Ws& ws, int n) {
    relay.readFirst(ws);
    reply(ws, R"({"type":"registered"})");
    // Connections one and two hang up after registering and get back-off waits of 2s and 4s. The
    // third advances the fake clock by 61s before it hangs up, and the next wait starts again at
    // 2s.
    if (n == 3) link.clock.advance(61s);  // the third connection lasts over a minute
    if (n <= 3) return;                   // hang up: the agent redials and registers again
    holdOpen(ws);
  });
  ASSERT_FALSE(link.a->start(relay.url(), "k1"));
  ASSERT_TRUE(eventually([&] { return relay.connections() == 4 && link.a->stateWord() == brevanta::stateReady; }));
  EXPECT_EQ(link.clock.waits(), (std::vector<std::chrono::milliseconds>{2s, 4s, 2s}));
  EXPECT_EQ(relay.firstMessages().size(), 4u);
  link.a->stop();  // the relay goes first here: its last script ends with the link
}

// The first connection never answers, so reaching two connections shows the agent left it; the
// fourth AgentSettings value is 100ms for this test.
TEST(RelayLink, SilentRelayIsLeftAfterTheRegistrationDeadlineAndRetried) {
  ScriptedRelay relay([&](ScriptedRelay::Ws& ws, int n) {
    relay.readFirst(ws);
    if (n == 1) return holdOpen(ws);  // never answers
    reply(ws, R"({"type":"registered"})");
    holdOpen(ws);
  });
  FakeClock clock;
  platform::FakeDialogs dialogs;
  platform::FakeSystemInfo sys;
  brevanta::Agent a(agentIdentity, false, "csrf", brevanta::AgentSettings{"0.8.10", "", "", 100ms}, clock, dialogs, sys);
  ASSERT_FALSE(a.start(relay.url(), "k1"));
  ASSERT_TRUE(eventually([&] { return relay.connections() == 2 && a.stateWord() == brevanta::stateReady; }));
  // Once the retry registers, no failure text is left from the silent relay.
  EXPECT_EQ(a.failureText(), "");
  a.stop();
}

TEST(RelayLink, NewPasswordIsSavedAndRebuildsARunningLink) {
  testing_support::TempDir home;
  ScriptedRelay relay([&](ScriptedRelay::Ws& ws, int) {
    relay.readFirst(ws);
    reply(ws, R"({"type":"registered"})");
    holdOpen(ws);
  });
  Link link;
  // The identity file is pointed into the temporary directory so that saving and loadIdentity use
  // it.
  link.sys.env["TOVARELINK_IDENTITY_FILE"] = home / "identity.json";

  // Link off: saved, nothing dialled.
  ASSERT_FALSE(link.a->newPassword());
  std::string first = link.a->password();
  EXPECT_NE(first, agentIdentity.password);
  EXPECT_EQ(brevanta::loadIdentity(link.sys, link.clock).password, first);
  EXPECT_EQ(relay.connections(), 0);
  EXPECT_EQ(link.a->stateWord(), brevanta::stateStopped);

  // Link on: the link is rebuilt with the same relay and key.
  ASSERT_FALSE(link.a->start(relay.url(), "k1"));
  ASSERT_TRUE(eventually([&] { return link.a->stateWord() == brevanta::stateReady; }));
  // With the link running, the agent redials: a second connection with a second register that
  // still carries an access key.
  ASSERT_FALSE(link.a->newPassword());
  ASSERT_TRUE(eventually([&] { return relay.connections() == 2 && link.a->stateWord() == brevanta::stateReady; }));
  EXPECT_NE(wire::Unmarshal(relay.firstMessages()[1])->AccessKey, "");

  // A password that cannot be saved is not taken.
  std::string current = link.a->password();
  // A directory standing where identity.json.tmp would go makes the save fail, as the error text
  // shows. The password then stays as it was.
  std::filesystem::create_directories(home / "identity.json.tmp");
  EXPECT_EQ(link.a->newPassword().text(), "não foi possível gravar a nova senha");
  EXPECT_EQ(link.a->password(), current);
  link.a->stop();
}

TEST(RelayLink, SchemeCheck) {
  struct Case {
    const char* relay;
    bool accepted;
  };
  const Case cases[] = {
      {"wss://relay.example/remote", true}, {"ws://127.0.0.1:9", true}, {"ws://localhost:9", true},
      {"ws://localhost", false},            {"ws://relay.example", false}, {"http://127.0.0.1:9", false},
      {"", false},  // no default relay in this build
      // The host is what the address names, not what it starts with.
      {"ws://127.0.0.1:1@relay.example/", false}, {"ws://localhost:80@relay.example", false},
      {"ws://localhost:9\\@relay.example", false}, {"wss://user@relay.example/remote", false},
      {"ws://localhost:9/path@x", true},
  };
  for (const Case& c : cases) {
    Link link;
    util::Error e = link.a->start(c.relay, "k1");
    EXPECT_EQ(!e, c.accepted) << c.relay;
    // A rejected address returns its error and never leaves the stopped state.
    if (e) {
      EXPECT_EQ(e.text(), "use wss:// para conexão pela internet");
      EXPECT_EQ(link.a->stateWord(), brevanta::stateStopped);
    }
    link.a->stop();
  }
}

TEST(RelayLink, StopDuringBackoffEndsTheLoopAndStaysStopped) {
  Link link;
  // With autoAdvance off, the first back-off wait never ends by itself, so stop arrives while the
  // loop is blocked in it.
  link.clock.autoAdvance = false;
  ASSERT_FALSE(link.a->start("ws://127.0.0.1:9", "k1"));
  ASSERT_TRUE(link.clock.awaitWaits(1));
  link.a->stop();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(link.a->stateWord(), brevanta::stateStopped);
  // A single wait after 20ms shows the loop neither redialled nor waited again after stop.
  EXPECT_EQ(link.clock.waits().size(), 1u);
}

}  // namespace
