#pragma once
// A technician's viewer connection: joining an agent by its ID, then sending it what the
// protocol lets through. The agent's strand calls in through send and close.
#include <chrono>
#include <memory>
#include <string>

#include "relay/connection.h"
#include "relay/session_context.h"

namespace relay {

class AgentSession;

class ViewerSession final : public ConnectionHandler, public std::enable_shared_from_this<ViewerSession> {
 public:
  ViewerSession(const SessionContext& context, std::weak_ptr<Connection> connection)
      : context_(context), connection_(std::move(connection)) {}

  void onFrame(Frame frame) override;
  void onClosed() override;

  void send(Frame frame);
  void close();  // after the frames already sent to it
  // Joined: the viewer is closed unless it proves the password (proved()) within `timeout`, so a
  // silent viewer cannot keep the agent's only viewer place.
  void awaitProof(std::chrono::milliseconds timeout);
  void proved();

 private:
  void join(const Frame& frame);
  void refuse(std::string_view text);

  const SessionContext context_;
  const std::weak_ptr<Connection> connection_;
  // Set once joined; used on this viewer's strand only.
  std::string agentID_;
  std::weak_ptr<AgentSession> agent_;
};

}  // namespace relay
