#pragma once
// The agent's WebSocket client: ws:// and wss:// (system trust store plus SSL_CERT_FILE, host
// name checked), HTTP CONNECT through the standard proxy variables, pings answered. One
// connection runs on a thread of its own; read() and write() may be called from any thread
// (one reader at a time, one writer at a time). The connection reads ahead of read() up to a
// bound, so a reader finds the next message waiting while it works on the last one.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/bytes.h"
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
  // The next message into `into`; with a non-zero timeout, a read that takes longer closes the
  // connection. The bytes `into` held go back to the connection to read a later message into, so a
  // reader that keeps one WsMessage gets its messages without allocating or copying them.
  virtual util::Error read(WsMessage& into, std::chrono::milliseconds timeout = {}) = 0;
  util::Result<WsMessage> read(std::chrono::milliseconds timeout = {}) {
    WsMessage m;
    if (util::Error e = read(m, timeout)) return e;
    return m;
  }
  // One message; a write that takes longer than `timeout` closes the connection.
  virtual util::Error write(bool binary, std::string_view data, std::chrono::milliseconds timeout) = 0;
  // Queues one message behind those already queued and returns at once; the connection keeps
  // `data` until it is written. `written` runs on the connection's thread once the write has ended,
  // with an error when it failed or took longer than `timeout` (the connection is then closed).
  virtual void enqueue(bool binary, util::Bytes data, std::chrono::milliseconds timeout,
                       std::function<void(const util::Error&)> written) = 0;
  // The same, and `written` gets `data` back: a writer that reuses its buffers allocates none.
  virtual void enqueue(bool binary, util::Bytes data, std::chrono::milliseconds timeout,
                       std::function<void(const util::Error&, util::Bytes)> written) = 0;
  // Tears the connection down; pending and later reads and writes fail.
  virtual void close() = 0;
};

util::Result<std::shared_ptr<WsConnection>> dial(const std::string& url, std::stop_token stop,
                                                 const DialOptions& options = {});

}  // namespace net
