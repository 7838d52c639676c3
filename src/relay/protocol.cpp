/*
 * Holds the relay's message-type rules and builders: fixed lists say which control types each side
 * may pass on, path checks ignore any query string, and the validators fix the shape of agent IDs
 * and owner secrets. Messages are built as JSON through wire::Marshal or, for viewer_joined,
 * written field by field.
 */
#include "relay/protocol.h"

#include <algorithm>
#include <iterator>

#include "util/json.h"
#include "wire/message.h"

namespace relay::protocol {

namespace {

constexpr std::string_view agentForwardedTypes[] = {"pake", "auth_ok", "auth_failed", "pake_ok", "denied"};
constexpr std::string_view viewerForwardedTypes[] = {"pake"};

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view item) {
  return std::find(std::begin(list), std::end(list), item) != std::end(list);
}

// find returns npos when there is no '?', and substr(0, npos) keeps the whole target, so "/a?x=1"
// becomes "/a" while "/a" stays as it is.
std::string_view withoutQuery(std::string_view target) { return target.substr(0, target.find('?')); }

bool allOf(std::string_view s, std::size_t length, bool (*accepted)(char)) {
  return s.size() == length && std::all_of(s.begin(), s.end(), accepted);
}

}  // namespace

bool forwardedFromAgent(std::string_view type) { return contains(agentForwardedTypes, type); }
bool forwardedFromViewer(std::string_view type) { return contains(viewerForwardedTypes, type); }

bool isAgentPath(std::string_view target) { return contains(agentPaths, withoutQuery(target)); }
bool isViewerPath(std::string_view target) { return contains(viewerPaths, withoutQuery(target)); }

bool validAgentID(std::string_view id) {
  // An agent ID is exactly 12 decimal digits, so an 11-digit ID fails.
  return allOf(id, 12, [](char c) { return c >= '0' && c <= '9'; });
}

bool validOwnerSecret(std::string_view secret) {
  // An owner secret is exactly 32 lowercase hex digits; any uppercase letter fails.
  return allOf(secret, 32, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string controlMessage(std::string_view type) {
  wire::Message m;
  m.Type = type;
  return wire::Marshal(m);
}

std::string errorMessage(std::string_view text) {
  wire::Message m;
  m.Type = typeError;
  m.Error = text;
  return wire::Marshal(m);
}

std::string viewerJoinedMessage(bool trusted) {
  // Written by hand because Marshal leaves out a false "trusted", and agents get it either way.
  util::json::Writer w;
  w.beginObject();
  w.key("type");
  w.string(typeViewerJoined);
  w.key("trusted");
  w.boolean(trusted);
  w.endObject();
  return w.text();
}

}  // namespace relay::protocol
