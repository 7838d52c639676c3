#pragma once
// An agent's connection: its registration, then the pairing with at most one viewer. Viewers'
// strands call in through attachViewer, detachViewer and forwardFromViewer.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "relay/connection.h"
#include "relay/session_context.h"

namespace relay {

class ViewerSession;

class AgentSession final : public ConnectionHandler, public std::enable_shared_from_this<AgentSession> {
 public:
  AgentSession(const SessionContext& context, std::weak_ptr<Connection> connection)
      : context_(context), connection_(std::move(connection)) {}

  void onFrame(Frame frame) override;
  void onClosed() override;

  enum class JoinResult { joined, busy, gone };
  // On success the agent hears "viewer_joined" and its messages for the viewer go to `viewer`.
  JoinResult attachViewer(const std::shared_ptr<ViewerSession>& viewer, bool trusted);
  // The viewer went away; the agent hears "viewer_left" unless it had already let it go.
  void detachViewer(const ViewerSession* viewer);
  // False for a frame the viewer may not send yet: a binary one before the agent's "auth_ok".
  bool forwardFromViewer(const ViewerSession* viewer, Frame frame);

  // A newer registration of the same ID took over: this connection goes.
  void replace();

 private:
  void registerAgent(const Frame& frame);
  void refuse(std::string_view text);
  void forwardToViewer(Frame frame);
  void viewerProved();
  void kickViewer();
  void endPairing();
  void send(Frame frame);

  const SessionContext context_;
  const std::weak_ptr<Connection> connection_;
  std::string id_;  // empty until registered; used on this agent's strand only

  std::mutex mu_;  // guards the pairing, which viewers' strands share
  std::shared_ptr<ViewerSession> viewer_;
  bool viewerProved_ = false;  // the agent said "auth_ok" to the viewer: its binary frames may pass
  bool ended_ = false;  // disconnected or replaced: no viewer may join any more
};

}  // namespace relay
