/*
 * Drives one agent connection: its first text frame must register an ID, and only after that do
 * binary frames go to the paired viewer while control messages kick, prove or get forwarded.
 * Registration checks the access key, the shape of the ID and owner secret, and ownership, then
 * takes over the ID in the registry and replaces any older session. The pairing state lives under
 * mu_ because viewers' strands call attachViewer, detachViewer and forwardFromViewer. endPairing
 * sets ended_ so that no viewer joins after a disconnect or a replacement.
 */
#include "relay/agent_session.h"

#include <optional>

#include "relay/protocol.h"
#include "relay/viewer_session.h"
#include "util/log.h"
#include "wire/message.h"

namespace relay {

namespace {
// Binary frames carry no control message; for a text frame a failed Unmarshal gives nullopt and
// the caller drops the frame.
std::optional<wire::Message> controlMessage(const Frame& frame) {
  return frame.binary ? std::nullopt : wire::Unmarshal(frame.data);
}
}  // namespace

void AgentSession::onFrame(Frame frame) {
  // While id_ is empty every frame goes to registerAgent, and a refused registration closes the
  // connection.
  if (id_.empty()) return registerAgent(frame);
  if (frame.binary) return forwardToViewer(std::move(frame));
  auto m = controlMessage(frame);
  if (!m) return;
  if (m->Type == protocol::typeKick) return kickViewer();
  // auth_ok unlocks the viewer's binary frames here and, being a forwarded type, still reaches the
  // viewer on the next line.
  if (m->Type == protocol::typeAuthOk) viewerProved();
  if (protocol::forwardedFromAgent(m->Type)) forwardToViewer(std::move(frame));
}

void AgentSession::registerAgent(const Frame& frame) {
  auto connection = connection_.lock();
  if (!connection) return;
  auto m = controlMessage(frame);
  if (!m || m->Type != protocol::typeRegister) {
    util::logf("{}: agente não começou por register", connection->peer());
    return connection->close();
  }
  if (!context_.credentials.acceptsAccessKey(m->AccessKey)) {
    util::logf("{}: registro recusado, chave de acesso desconhecida", connection->peer());
    return refuse(protocol::accessDenied);
  }
  if (!protocol::validAgentID(m->ID) || !protocol::validOwnerSecret(m->Code)) {
    util::logf("{}: registro recusado, ID ou segredo do dono malformado", connection->peer());
    return refuse(protocol::invalidIdentity);
  }
  const std::string& peer = connection->peer();
  switch (context_.owners.claim(m->ID, m->Code, peer.substr(0, peer.rfind(':')))) {
    case Claim::granted:
      break;
    case Claim::ownedByAnother:
      util::logf("{}: registro do ID {} recusado, pertence a outro dono", peer, m->ID);
      return refuse(protocol::invalidIdentity);
    case Claim::refusedForNow:
      util::logf("{}: registro do ID {} recusado, novos IDs acima do limite", peer, m->ID);
      return refuse(protocol::tooManyRegistrations);
  }

  id_ = m->ID;
  // The older session, if still alive, loses its viewer and its connection, while lookups of this
  // ID already find this session.
  auto previous = context_.agents.put(id_, shared_from_this());
  if (previous) previous->replace();
  send({false, protocol::controlMessage(protocol::typeRegistered)});
  util::logf("{}: agente {} registrado{}", connection->peer(), id_, previous ? ", no lugar da conexão anterior" : "");
}

void AgentSession::refuse(std::string_view text) {
  send({false, protocol::errorMessage(text)});
  if (auto connection = connection_.lock()) connection->close();
}

void AgentSession::onClosed() {
  if (id_.empty()) return;
  // Passing this keeps a replaced session from erasing the newer registration of the same ID.
  context_.agents.remove(id_, this);
  endPairing();
  util::logf("agente {} desconectado", id_);
}

void AgentSession::replace() {
  endPairing();
  if (auto connection = connection_.lock()) connection->close();
}

void AgentSession::endPairing() {
  // The viewer is moved out under the lock and closed only after the lock is released.
  std::shared_ptr<ViewerSession> viewer;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    viewer = std::move(viewer_);
  }
  if (viewer) viewer->close();
}

AgentSession::JoinResult AgentSession::attachViewer(const std::shared_ptr<ViewerSession>& viewer, bool trusted) {
  std::lock_guard lock(mu_);
  if (ended_) return JoinResult::gone;
  if (viewer_) return JoinResult::busy;
  viewer_ = viewer;
  viewerProved_ = false;
  // The viewer gets pairingTimeout to be proved; viewerProved_ is reset so that an earlier
  // viewer's proof never carries over.
  viewer->awaitProof(context_.pairingTimeout);
  send({false, protocol::viewerJoinedMessage(trusted)});
  return JoinResult::joined;
}

void AgentSession::detachViewer(const ViewerSession* viewer) {
  std::lock_guard lock(mu_);  // held while sending, so "viewer_left" precedes a next "viewer_joined"
  if (!viewer_ || viewer_.get() != viewer) return;
  viewer_.reset();
  send({false, protocol::controlMessage(protocol::typeViewerLeft)});
}

bool AgentSession::forwardFromViewer(const ViewerSession* viewer, Frame frame) {
  std::lock_guard lock(mu_);
  // A frame from a viewer that is no longer paired is dropped but reported as allowed, so false
  // means only a binary frame before auth_ok.
  if (!viewer_ || viewer_.get() != viewer) return true;
  // Sealed frames follow the password: before it, a viewer has nothing to send but "pake".
  if (frame.binary && !viewerProved_) return false;
  send(std::move(frame));
  return true;
}

void AgentSession::viewerProved() {
  std::lock_guard lock(mu_);
  if (!viewer_) return;
  viewerProved_ = true;
  viewer_->proved();
}

void AgentSession::forwardToViewer(Frame frame) {
  std::lock_guard lock(mu_);
  if (viewer_) viewer_->send(std::move(frame));
}

void AgentSession::kickViewer() {
  std::lock_guard lock(mu_);
  if (!viewer_) return;
  // The viewer's connection closes after what was already queued to it, such as a "denied".
  std::exchange(viewer_, nullptr)->close();
  send({false, protocol::controlMessage(protocol::typeViewerLeft)});
}

void AgentSession::send(Frame frame) {
  if (auto connection = connection_.lock()) connection->send(std::move(frame));
}

}  // namespace relay
