// The relay learns who a connection is from its first message: "register" from an agent, "join"
// from a viewer. Each input goes as that first message, as text and as binary, to a new agent
// connection and a new viewer connection of a relay that already has one agent idle, one agent
// busy with a viewer and one ID bound to another owner. What the relay then sends and whether it
// closes must be what docs/relay-protocol.md says.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/agent_registry.h"
#include "relay/agent_session.h"
#include "relay/credentials.h"
#include "relay/owner_bindings.h"
#include "relay/protocol.h"
#include "relay/session_context.h"
#include "relay/viewer_session.h"
#include "support/check.h"
#include "wire/message.h"

namespace {

const std::string accessKey = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string technicianToken = "tecnico-3c2b1a";
const std::string idleAgent = "123456789012";
const std::string busyAgent = "210987654321";
const std::string boundID = "555555555555";  // bound to another owner, not online
const std::string ownerSecret = "00112233445566778899aabbccddeeff";
const std::string otherOwner = "ffeeddccbbaa99887766554433221100";

// A peer's WebSocket as the sessions see it: what they send before closing it, whether they did,
// and the deadline they set.
class RecordedConnection final : public relay::Connection {
 public:
  std::vector<relay::Frame> sent;
  bool closed = false;
  std::function<void()> deadline;

  void send(relay::Frame frame) override {
    if (!closed) sent.push_back(std::move(frame));  // later frames are dropped, as the real one does
  }
  void close() override { closed = true; }
  void setDeadline(std::chrono::milliseconds, std::function<void()> expired) override { deadline = std::move(expired); }
  void cancelDeadline() override { deadline = nullptr; }
  const std::string& peer() const override { return address_; }

 private:
  std::string address_ = "203.0.113.7:50000";
};

struct Peer {
  std::shared_ptr<RecordedConnection> connection = std::make_shared<RecordedConnection>();
  std::shared_ptr<relay::AgentSession> agent;
  std::shared_ptr<relay::ViewerSession> viewer;
};

std::string registration(const std::string& id, const std::string& owner) {
  wire::Message m;
  m.Type = "register";
  m.ID = id;
  m.Code = owner;
  m.AccessKey = accessKey;
  return wire::Marshal(m);
}

std::string joining(const std::string& id) {
  wire::Message m;
  m.Type = "join";
  m.ID = id;
  return wire::Marshal(m);
}

bool digits(const std::string& s, std::size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789") == std::string::npos;
}
bool ownerSecretShape(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The relay's answer to a first message, as docs/relay-protocol.md puts it.
struct Answer {
  enum class Kind { closeSilently, refuse, accept } kind;
  std::string_view error = {};  // when refused
};

Answer toAgent(const std::optional<wire::Message>& m) {
  if (!m || m->Type != "register") return {Answer::Kind::closeSilently};
  if (m->AccessKey != accessKey) return {Answer::Kind::refuse, relay::protocol::accessDenied};
  if (!digits(m->ID, 12) || !ownerSecretShape(m->Code)) return {Answer::Kind::refuse, relay::protocol::invalidIdentity};
  // The first registration of an ID binds it to its owner secret for good.
  bool ownedElsewhere = (m->ID == boundID && m->Code != otherOwner) ||
                        ((m->ID == idleAgent || m->ID == busyAgent) && m->Code != ownerSecret);
  if (ownedElsewhere) return {Answer::Kind::refuse, relay::protocol::invalidIdentity};
  return {Answer::Kind::accept};
}

Answer toViewer(const std::optional<wire::Message>& m) {
  if (!m || m->Type != "join") return {Answer::Kind::closeSilently};
  if (m->ID == busyAgent) return {Answer::Kind::refuse, relay::protocol::agentBusy};
  if (m->ID != idleAgent) return {Answer::Kind::refuse, relay::protocol::agentNotFound};
  return {Answer::Kind::accept};
}

// Refused: exactly one frame, the error, and the connection closed after it.
bool gave(const RecordedConnection& c, const Answer& answer) {
  switch (answer.kind) {
    case Answer::Kind::closeSilently:
      return c.closed && c.sent.empty();
    case Answer::Kind::refuse: {
      if (!c.closed || c.sent.size() != 1 || c.sent[0].binary) return false;
      auto m = wire::Unmarshal(c.sent[0].data);
      return m && m->Type == "error" && m->Error == answer.error;
    }
    case Answer::Kind::accept:
      return !c.closed;
  }
  return false;
}

std::optional<wire::Message> controlMessage(const relay::Frame& frame) {
  return frame.binary ? std::nullopt : wire::Unmarshal(frame.data);
}

// One relay's shared state, with the agents of the scene already there.
struct Relay {
  relay::Credentials credentials{{accessKey}, {technicianToken}};
  std::unique_ptr<relay::OwnerBindings> owners = std::move(*relay::OwnerBindings::open(""));
  relay::AgentRegistry agents;
  relay::SessionContext context{credentials, *owners, agents, std::chrono::seconds(30)};
  Peer idle, busy, busyViewer;

  Relay() {
    FUZZ_CHECK(owners->claim(boundID, otherOwner, "fuzz") == relay::Claim::granted);
    idle = connectAgent(idleAgent);
    busy = connectAgent(busyAgent);
    busyViewer.viewer = std::make_shared<relay::ViewerSession>(context, busyViewer.connection);
    busyViewer.viewer->onFrame({false, joining(busyAgent)});
    FUZZ_CHECK(!busyViewer.connection->closed && busy.connection->sent.size() == 2);
  }

  Peer connectAgent(const std::string& id) {
    Peer p;
    p.agent = std::make_shared<relay::AgentSession>(context, p.connection);
    p.agent->onFrame({false, registration(id, ownerSecret)});
    FUZZ_CHECK(!p.connection->closed && p.connection->sent.size() == 1);
    return p;
  }
};

void firstFromAgent(Relay& r, const relay::Frame& frame) {
  Peer p;
  p.agent = std::make_shared<relay::AgentSession>(r.context, p.connection);
  p.agent->onFrame(frame);
  const RecordedConnection& c = *p.connection;

  auto m = controlMessage(frame);
  Answer expected = toAgent(m);
  FUZZ_CHECK(gave(c, expected));
  if (expected.kind != Answer::Kind::accept) return;

  FUZZ_CHECK(c.sent.size() == 1 && !c.sent[0].binary && c.sent[0].data == R"({"type":"registered"})");
  FUZZ_CHECK(r.agents.find(m->ID) == p.agent);
  // A newer registration of an online ID takes its place: the older connection goes, its viewer too.
  if (m->ID == idleAgent) FUZZ_CHECK(r.idle.connection->closed);
  if (m->ID == busyAgent) FUZZ_CHECK(r.busy.connection->closed && r.busyViewer.connection->closed);

  p.agent->onClosed();
  FUZZ_CHECK(r.agents.find(m->ID) == nullptr);
}

void firstFromViewer(Relay& r, const relay::Frame& frame) {
  Peer p;
  p.viewer = std::make_shared<relay::ViewerSession>(r.context, p.connection);
  std::size_t idleHeard = r.idle.connection->sent.size();
  std::size_t busyHeard = r.busy.connection->sent.size();
  p.viewer->onFrame(frame);
  const RecordedConnection& c = *p.connection;
  FUZZ_CHECK(r.busy.connection->sent.size() == busyHeard && !r.busyViewer.connection->closed);

  auto m = controlMessage(frame);
  Answer expected = toViewer(m);
  FUZZ_CHECK(gave(c, expected));
  if (expected.kind != Answer::Kind::accept) {
    FUZZ_CHECK(r.idle.connection->sent.size() == idleHeard);  // the agent heard of nothing
    return;
  }

  FUZZ_CHECK(c.sent.empty());
  FUZZ_CHECK(c.deadline != nullptr);  // the place is the viewer's only until the password is due
  FUZZ_CHECK(r.idle.connection->sent.size() == idleHeard + 1);
  const relay::Frame& heard = r.idle.connection->sent.back();
  bool trusted = !m->Token.empty() && m->Token == technicianToken;
  FUZZ_CHECK(!heard.binary && heard.data == (trusted ? R"({"type":"viewer_joined","trusted":true})"
                                                     : R"({"type":"viewer_joined","trusted":false})"));

  // The viewer goes: the agent hears of it.
  p.viewer->onClosed();
  FUZZ_CHECK(r.idle.connection->sent.size() == idleHeard + 2 &&
             r.idle.connection->sent.back().data == R"({"type":"viewer_left"})");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // A binary first message changes nothing but its own connection: both roles share one relay.
  Relay r;
  firstFromAgent(r, {true, bytes});
  firstFromViewer(r, {true, bytes});
  firstFromAgent(r, {false, bytes});
  Relay other;
  firstFromViewer(other, {false, bytes});
  return 0;
}
