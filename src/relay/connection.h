#pragma once
// One party's WebSocket as the relay's sessions see it: whole messages in, whole messages out,
// without caring whether TLS is underneath.
#include <chrono>
#include <cstddef>
#include <string>

namespace relay {

// One WebSocket message, kept byte for byte.
struct Frame {
  bool binary = false;
  std::string data;
};

struct ConnectionLimits {
  std::size_t maxMessageBytes = 16 << 20;
  // Bytes waiting to be written to a peer that reads too slowly; beyond this it is dropped.
  std::size_t maxPendingBytes = 64 << 20;
  // From the WebSocket handshake to the first message: the relay learns who the peer is only then.
  std::chrono::milliseconds firstMessageTimeout{15'000};
  // TLS handshake and HTTP upgrade request.
  std::chrono::milliseconds handshakeTimeout{15'000};
  // Silence after which the relay gives up on a peer; it pings halfway through.
  std::chrono::milliseconds idleTimeout{60'000};
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Both may be called from any thread. Frames go out in the order of the calls; after close()
  // the frames already queued are still written, later ones are dropped.
  virtual void send(Frame frame) = 0;
  virtual void close() = 0;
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
