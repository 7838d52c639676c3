#pragma once
// What a feature of a viewer session needs to reach its viewer: sealed messages, queued in order,
// never waiting on the network. Replies, acknowledgements, chat and clipboard go urgent, ahead of
// bulk data; frames and download pieces go bulk, paced by the room the outbox has for them.
#include <cstdint>
#include <span>
#include <stop_token>
#include <string_view>

#include "util/error.h"
#include "wire/message.h"

namespace brevanta {

struct SealedPart {
  std::uint8_t kind;
  std::span<const std::uint8_t> payload;
};

class Sender {
 public:
  virtual ~Sender() = default;
  // Queues one message ahead of any bulk data still waiting. An error: the viewer or the link is gone.
  virtual util::Error sendUrgent(std::uint8_t kind, std::span<const std::uint8_t> payload) = 0;
  // Queues `parts` together, in order, behind earlier bulk data; waits for room until `stop`.
  virtual util::Error sendBulk(std::span<const SealedPart> parts, std::stop_token stop) = 0;

  util::Error sendMessage(const wire::Message& m);
  util::Error sendJSON(std::string_view json);
  util::Error sendBulkJSON(std::string_view json, std::stop_token stop);
};

}  // namespace brevanta
