/*
 * Builds the JSON helpers on the two queueing primitives: a message is marshalled to JSON, JSON
 * goes urgent, and the bulk form wraps it as one part.
 */
#include "agent/sender.h"

#include "secure/channel.h"

namespace brevanta {

namespace {
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
}  // namespace

util::Error Sender::sendMessage(const wire::Message& m) { return sendJSON(wire::Marshal(m)); }

util::Error Sender::sendJSON(std::string_view json) { return sendUrgent(secure::KindJSON, bytesOf(json)); }

util::Error Sender::sendBulkJSON(std::string_view json, std::stop_token stop) {
  SealedPart part{secure::KindJSON, bytesOf(json)};
  return sendBulk(std::span(&part, 1), stop);
}

}  // namespace brevanta
