#pragma once
// The only writer of a relay connection. A message is sealed and handed to the connection in one
// short critical section, so the channel's counters follow the order on the wire; nothing waits
// for the network. Urgent messages (the relay's own, replies, acknowledgements, chat) go at once;
// bulk data waits while the bytes handed over and not yet written exceed a bound, so urgent
// messages queue behind at most that much. A write that fails or takes too long closes the
// connection, and every later message is refused.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string_view>

#include "agent/sender.h"
#include "net/ws_client.h"
#include "secure/channel.h"
#include "util/buffer_pool.h"
#include "util/error.h"

namespace brevanta {

inline constexpr std::chrono::milliseconds writeTimeout{8000};
// Bulk bytes handed to the connection and not yet written: two file pieces or a frame and a
// piece, so the connection always has the next message ready.
inline constexpr std::size_t bulkInFlight = 512 << 10;

class Outbox {
 public:
  explicit Outbox(std::shared_ptr<net::WsConnection> conn, std::size_t bulkLimit = bulkInFlight);
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // One of the relay's own text messages.
  util::Error sendText(std::string_view text);
  util::Error sendUrgent(secure::Channel& ch, std::uint8_t kind, std::span<const std::uint8_t> payload);
  util::Error sendBulk(secure::Channel& ch, std::span<const SealedPart> parts, std::stop_token stop);
  // Refuses every later message and wakes producers waiting for room.
  void close();

 private:
  struct State;
  void handOverLocked(bool binary, util::Bytes data);

  // Held here and not in State: a write callback may outlive the Outbox by holding State, and
  // the last owner of a connection must not be the connection's own thread.
  const std::shared_ptr<net::WsConnection> conn_;
  const std::shared_ptr<State> state_;
};

}  // namespace brevanta
