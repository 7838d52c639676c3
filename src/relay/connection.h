#pragma once
// One party's WebSocket as the relay's sessions see it: whole messages in, whole messages out,
// without caring whether TLS is underneath.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "wire/limits.h"

namespace relay {

// One WebSocket message, kept byte for byte. A frame read from a connection holds a claim on
// that connection's backlog until it is written elsewhere or dropped.
struct Frame {
  Frame() = default;
  Frame(bool isBinary, std::string bytes, std::shared_ptr<void> backlogClaim = {})
      : binary(isBinary), data(std::move(bytes)), claim(std::move(backlogClaim)) {}

  bool binary = false;
  std::string data;
  std::shared_ptr<void> claim;
};

struct ConnectionLimits {
  std::size_t maxMessageBytes = wire::maxMessageBytes;
  std::size_t maxTextBytes = wire::maxTextBytes;
  // A party's messages not yet written to the other party: beyond this the relay reads no more
  // from it until the other side has caught up to half of it. A slow reader holds back its
  // sender instead of being dropped.
  std::size_t maxBacklogBytes = 8 << 20;
  // Bytes waiting to be written to a peer, whatever their source: beyond this it is dropped. The
  // backlog bound keeps a forwarding peer far below it.
  std::size_t maxPendingBytes = 64 << 20;
  // From a viewer's "join" to the agent's "auth_ok": a viewer that has not proved the password by
  // then gives up the agent's only viewer place.
  std::chrono::milliseconds pairingTimeout{30'000};
  // From the WebSocket handshake to the first message: the relay learns who the peer is only then.
  std::chrono::milliseconds firstMessageTimeout{15'000};
  // TLS handshake and HTTP upgrade request.
  std::chrono::milliseconds handshakeTimeout{15'000};
  // Silence after which the relay gives up on a peer; it pings halfway through.
  std::chrono::milliseconds idleTimeout{60'000};
  // The time an agent has to fetch a release from the update folder (the agent's own limit).
  std::chrono::milliseconds downloadTimeout{300'000};
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Both may be called from any thread. Frames go out in the order of the calls; after close()
  // the frames already queued are still written, later ones are dropped.
  virtual void send(Frame frame) = 0;
  virtual void close() = 0;
  // Runs `expired` on this connection's strand after `delay`, unless cancelled first; a later
  // call replaces an earlier one.
  virtual void setDeadline(std::chrono::milliseconds delay, std::function<void()> expired) = 0;
  virtual void cancelDeadline() = 0;
  virtual const std::string& peer() const = 0;  // remote address, for logs
};

// What a connection reports, always on that connection's strand, one call at a time.
class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  virtual void onFrame(Frame frame) = 0;  // not called any more once the connection is closing
  virtual void onClosed() = 0;            // exactly once, last
};

}  // namespace relay
