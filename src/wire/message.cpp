/*
 * Turns a wire::Message into JSON text and back with one table that pairs each JSON key with a
 * Message member. Marshal and Unmarshal read the same table, so both directions always agree on
 * names, and the table's order is the key order of the output.
 */
#include "wire/message.h"

#include "util/json.h"

namespace wire {

namespace {

using F = util::json::Field<Message>;

// There is one entry per Message member, 34 of each; a new member needs an entry and a larger
// count here to be encoded or decoded. Only "type" sets the third value to false, and the header
// says "type" is always written while zero values are left out.
const std::array<F, 34> fields{{
    {"type", &Message::Type, false},
    {"id", &Message::ID},
    {"code", &Message::Code},
    {"accessKey", &Message::AccessKey},
    {"action", &Message::Action},
    {"key", &Message::Key},
    {"text", &Message::Text},
    {"x", &Message::X},
    {"y", &Message::Y},
    {"delta", &Message::Delta},
    {"width", &Message::Width},
    {"height", &Message::Height},
    {"platform", &Message::Platform},
    {"connected", &Message::Connected},
    {"configured", &Message::Configured},
    {"relay", &Message::Relay},
    {"error", &Message::Error},
    {"sid", &Message::Sid},
    {"pub", &Message::Pub},
    {"confirm", &Message::Confirm},
    {"token", &Message::Token},
    {"name", &Message::Name},
    {"caps", &Message::Caps},
    {"size", &Message::Size},
    {"installed", &Message::Installed},
    {"canInstall", &Message::CanInstall},
    {"unattended", &Message::Unattended},
    {"trusted", &Message::Trusted},
    {"fp", &Message::Fp},
    {"version", &Message::Version},
    {"monitors", &Message::Monitors},
    {"monitor", &Message::Monitor},
    {"remaining", &Message::Remaining},
    {"url", &Message::URL},
}};

}  // namespace

std::string Marshal(const Message& m) { return util::json::encode(m, fields); }

std::optional<Message> Unmarshal(std::string_view text) {
  Message m;
  // Text that does not decode gives nothing. Members the text does not name keep the defaults of
  // the new Message.
  if (!util::json::decode(text, m, fields)) return std::nullopt;
  return m;
}

}  // namespace wire
