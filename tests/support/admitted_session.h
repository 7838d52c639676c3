#pragma once
// An agent with a viewer admitted through our relay on loopback: the starting point of every
// test of what a viewer session carries. The agent runs on `clock`, a FakeClock whose time moves
// only when the test says, unless the test hands it another clock (the real one for loops that
// poll on their own).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/agent.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_system_info.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/relay_process.h"
#include "viewer/test_viewer.h"

namespace testing_support {

inline const brevanta::Identity sessionIdentity{"123456789012", "24681357", "0123456789abcdef0123456789abcdef", false};

// A test's own session extends this one; when it gives the agent something of its own (a picture
// source, a clipboard, a callback), its destructor ends the agent first: `a.reset()`.
struct AdmittedSession {
  RelayProcess relay{R"({"listen":"127.0.0.1:0","accessKeys":["k1"]})"};
  FakeClock clock;
  platform::FakeDialogs dialogs;
  platform::FakeSystemInfo sys;
  std::unique_ptr<brevanta::Agent> a;
  std::unique_ptr<viewer::TestViewer> v;

  explicit AdmittedSession(brevanta::AgentSettings settings = {"0.8.10", "", ""}, util::Clock* agentClock = nullptr) {
    clock.autoAdvance = false;
    dialogs.answerWith(true);
    a = std::make_unique<brevanta::Agent>(sessionIdentity, false, "csrf", std::move(settings),
                                          agentClock ? *agentClock : clock, dialogs, sys);
  }

  // Connects the agent, joins as the viewer and proves the password; the person approves.
  void admit() {
    ASSERT_FALSE(relay.url().empty()) << "the relay did not start";
    ASSERT_FALSE(a->start(relay.url(), "k1"));
    ASSERT_TRUE(eventually([&] { return a->stateWord() == brevanta::stateReady; })) << a->failureText();
    auto joined = viewer::TestViewer::join(relay.url(), sessionIdentity.id);
    ASSERT_TRUE(joined) << joined.error().text();
    v = std::move(*joined);
    ASSERT_FALSE(v->authenticate(sessionIdentity.password));
    ASSERT_TRUE(eventually([&] { return a->viewerAdmitted(); }));
  }

  // The next sealed JSON message the viewer receives, as raw text; empty when none came.
  std::string nextJSON() {
    auto f = v->readSealed();
    EXPECT_TRUE(f) << f.error().text();
    if (!f) return "";
    EXPECT_EQ(f->kind, secure::KindJSON);
    return std::string(f->payload.begin(), f->payload.end());
  }
  wire::Message nextMessage() {
    auto m = wire::Unmarshal(nextJSON());
    EXPECT_TRUE(m) << "not a message";
    return m.value_or(wire::Message{});
  }
  void send(const wire::Message& m) { ASSERT_FALSE(v->sendJSON(m)); }
};

}  // namespace testing_support
