#pragma once
// The agent's WebSocket client: ws:// and wss:// (system trust store plus SSL_CERT_FILE, host
// name checked), HTTP CONNECT through the standard proxy variables, pings answered. One
// connection runs on a thread of its own; read() and write() may be called from any thread
// (one reader at a time, one writer at a time).
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/error.h"

namespace net {

struct WsMessage {
  bool binary = false;
  std::string data;
};

struct DialOptions {
  std::chrono::milliseconds timeout{45000};  // the whole opening: resolve, connect, proxy, TLS, upgrade
  std::size_t maxMessage = 4 << 20;          // larger incoming messages fail the read
};

class WsConnection {
 public:
  virtual ~WsConnection() = default;
  // The next message; with a non-zero timeout, a read that takes longer closes the connection.
  virtual util::Result<WsMessage> read(std::chrono::milliseconds timeout = {}) = 0;
  // One message; a write that takes longer than `timeout` closes the connection.
  virtual util::Error write(bool binary, std::string_view data, std::chrono::milliseconds timeout) = 0;
  // Tears the connection down; pending and later reads and writes fail.
  virtual void close() = 0;
};

util::Result<std::shared_ptr<WsConnection>> dial(const std::string& url, std::stop_token stop,
                                                 const DialOptions& options = {});

}  // namespace net
