#pragma once
// A WebSocket client for the relay's tests, playing an agent or a viewer. Every wait is bounded:
// one that runs out reports a failure instead of hanging the test.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "relay/connection.h"
#include "wire/message.h"

namespace relay_test {

inline constexpr std::chrono::seconds waitLimit{5};

class TestClient {
 public:
  // Opens `url` ("ws://host:port" or "wss://host:port") at `path`; for wss, trusts only the CA
  // in `caFile`. Nothing when the relay refuses or cannot be reached.
  static std::unique_ptr<TestClient> connect(const std::string& url, const std::string& path,
                                             const std::string& caFile = "");
  ~TestClient();

  bool sendText(const std::string& text);
  bool sendBinary(const std::string& data);
  bool send(const wire::Message& m) { return sendText(wire::Marshal(m)); }

  // The next message; nothing when the connection ended or no message came in time.
  std::optional<relay::Frame> read();
  // The next message as a control message; nothing when it is not one.
  std::optional<wire::Message> readMessage();
  // True when the relay ends the connection without sending anything more.
  bool waitClosed();

 private:
  struct Impl;
  explicit TestClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace relay_test
