/*
 * Handles a viewer connection: its first frame must be a text join, which looks the agent up by ID
 * and asks it to attach this viewer, trusted when the token belongs to a technician. A refusal
 * sends the protocol's error text and closes. Once joined, binary frames and allowed text types go
 * to the agent, which may reject them before the password is proved, closing the viewer.
 * awaitProof and proved arm and cancel that deadline, and onClosed detaches from the agent.
 */
#include "relay/viewer_session.h"

#include <optional>

#include "relay/agent_session.h"
#include "relay/protocol.h"
#include "util/log.h"
#include "wire/message.h"

namespace relay {

void ViewerSession::onFrame(Frame frame) {
  // An empty agentID_ means not yet joined, so every frame until then is a join attempt.
  if (agentID_.empty()) return join(frame);
  if (!frame.binary) {
    auto m = wire::Unmarshal(frame.data);
    // Unparseable or disallowed text is dropped without closing the viewer.
    if (!m || !protocol::forwardedFromViewer(m->Type)) return;
  }
  auto agent = agent_.lock();
  // When the agent has already gone the frame is simply dropped.
  if (agent && !agent->forwardFromViewer(this, std::move(frame))) {
    if (auto connection = connection_.lock()) util::logf("{}: dados do visualizador antes da senha", connection->peer());
    close();
  }
}

void ViewerSession::join(const Frame& frame) {
  auto connection = connection_.lock();
  if (!connection) return;
  auto m = frame.binary ? std::nullopt : wire::Unmarshal(frame.data);
  if (!m || m->Type != protocol::typeJoin) {
    util::logf("{}: visualizador não começou por join", connection->peer());
    return connection->close();
  }
  // An ID that is not 12 digits is never looked up and is answered as not found.
  auto agent = protocol::validAgentID(m->ID) ? context_.agents.find(m->ID) : nullptr;
  bool trusted = context_.credentials.isTechnician(m->Token);
  switch (agent ? agent->attachViewer(shared_from_this(), trusted) : AgentSession::JoinResult::gone) {
    case AgentSession::JoinResult::gone:
      return refuse(protocol::agentNotFound);
    case AgentSession::JoinResult::busy:
      util::logf("{}: agente {} ocupado", connection->peer(), m->ID);
      return refuse(protocol::agentBusy);
    case AgentSession::JoinResult::joined:
      agentID_ = m->ID;
      agent_ = agent;
      util::logf("{}: visualizador ligado ao agente {}{}", connection->peer(), agentID_, trusted ? " (técnico)" : "");
      return;
  }
}

void ViewerSession::awaitProof(std::chrono::milliseconds timeout) {
  auto connection = connection_.lock();
  if (!connection) return;
  // The handler holds the session weakly, so a pending deadline does not keep it alive.
  connection->setDeadline(timeout, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    if (auto c = self->connection_.lock()) util::logf("{}: visualizador não provou a senha a tempo", c->peer());
    self->close();
  });
}

void ViewerSession::proved() {
  if (auto connection = connection_.lock()) connection->cancelDeadline();
}

void ViewerSession::refuse(std::string_view text) {
  // The error frame is queued before the close, so it is written ahead of the close frame.
  send({false, protocol::errorMessage(text)});
  close();
}

void ViewerSession::onClosed() {
  // Only a viewer that joined has an agent to detach from.
  if (agentID_.empty()) return;
  if (auto agent = agent_.lock()) agent->detachViewer(this);
  util::logf("visualizador do agente {} desconectado", agentID_);
}

void ViewerSession::send(Frame frame) {
  if (auto connection = connection_.lock()) connection->send(std::move(frame));
}

void ViewerSession::close() {
  if (auto connection = connection_.lock()) connection->close();
}

}  // namespace relay
