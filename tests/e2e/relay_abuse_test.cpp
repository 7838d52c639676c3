// Someone who knows only the agent's ID, against our relay and the agent: whatever they send
// before proving the password, they are the one closed, and the agent keeps its place at the relay
// for the next technician.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "net/ws_client.h"
#include "support/admitted_session.h"
#include "wire/limits.h"

namespace {

using namespace std::chrono_literals;
using testing_support::AdmittedSession;
using testing_support::eventually;
using testing_support::sessionIdentity;

// A viewer connection that has joined the agent and will not prove the password.
std::shared_ptr<net::WsConnection> joinedAttacker(const std::string& relayURL) {
  auto conn = net::dial(relayURL + "/viewer", {}, net::DialOptions{5s, 64 << 20});
  EXPECT_TRUE(conn) << conn.error().text();
  if (!conn) return nullptr;
  EXPECT_FALSE((*conn)->write(false, R"({"type":"join","id":")" + sessionIdentity.id + R"("})", 5s));
  auto pake = (*conn)->read(5s);  // the agent answers the join
  EXPECT_TRUE(pake && !pake->binary && pake->data.find("\"pake\"") != std::string::npos);
  return *conn;
}

// True when the relay ends the connection; false when it is still open after a while.
bool closedByRelay(net::WsConnection& conn) {
  for (;;) {
    auto m = conn.read(5s);
    if (!m) return m.error().text() != "read: tempo esgotado";
  }
}

TEST(RelayAbuse, TheAttackerIsClosedAndTheAgentStaysForTheNextTechnician) {
  struct Case {
    const char* name;
    std::function<void(net::WsConnection&)> attack;
  };
  const std::string oversized(wire::maxMessageBytes + 1, 'x');
  const Case cases[] = {
      {"a binary frame above the bound", [&](net::WsConnection& c) { c.write(true, oversized, 5s); }},
      {"a binary frame before the password", [](net::WsConnection& c) { c.write(true, "sealed?", 5s); }},
      {"a flood of binary frames", [](net::WsConnection& c) {
         const std::string mib(1 << 20, 'f');
         for (int i = 0; i < 80 && !c.write(true, mib, 5s); ++i) {}
       }},
      {"a \"pake\" of 5 MiB", [](net::WsConnection& c) {
         c.write(false, R"({"type":"pake","pub":")" + std::string(5 << 20, 'A') + R"("})", 5s);
       }},
      {"a long control text", [](net::WsConnection& c) {
         c.write(false, R"({"type":"pake","pub":")" + std::string(wire::maxTextBytes, 'A') + R"("})", 5s);
       }},
  };
  AdmittedSession s;  // its clock stands still: a lost link would wait for ever to come back
  ASSERT_FALSE(s.a->start(s.relay.url(), "k1"));
  ASSERT_TRUE(eventually([&] { return s.a->stateWord() == brevanta::stateReady; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto attacker = joinedAttacker(s.relay.url());
    ASSERT_TRUE(attacker);
    c.attack(*attacker);
    EXPECT_TRUE(closedByRelay(*attacker));
    ASSERT_TRUE(eventually([&] { return s.a->stateWord() == brevanta::stateReady; })) << s.a->stateWord();

    // The relay frees the place once the attacker's connection has fully ended, a moment after
    // the attacker sees it close: "busy" until then. An agent off the relay is "not found".
    auto technician = viewer::TestViewer::join(s.relay.url(), sessionIdentity.id);
    for (int tries = 0; !technician && technician.error().text() == "Computador ocupado" && tries < 100; ++tries) {
      std::this_thread::sleep_for(10ms);
      technician = viewer::TestViewer::join(s.relay.url(), sessionIdentity.id);
    }
    ASSERT_TRUE(technician) << technician.error().text();
    EXPECT_FALSE((*technician)->authenticate(sessionIdentity.password));
    EXPECT_TRUE(eventually([&] { return s.a->viewerAdmitted(); }));
    technician->reset();  // leaves: the next case finds the agent free
    ASSERT_TRUE(eventually([&] { return !s.a->viewerAdmitted() && s.a->stateWord() == brevanta::stateReady; }));
  }
}

}  // namespace
