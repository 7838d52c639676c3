#pragma once
// The parts of ws://, wss://, http:// and https:// addresses the agent dials.
#include <optional>
#include <string>
#include <string_view>

namespace net {

struct Url {
  std::string scheme;    // lower case
  std::string userinfo;  // "user:password" before "@", empty when absent
  std::string host;      // without brackets for IPv6
  std::string port;      // explicit or the scheme's default
  std::string target;    // path and query, "/" when empty
  bool secure() const { return scheme == "wss" || scheme == "https"; }
  // "host" or "host:port" as the Host header carries it (default ports left out).
  std::string hostHeader() const;
};

std::optional<Url> parseUrl(std::string_view text);

// The proxy to use for `target` from HTTPS_PROXY / HTTP_PROXY / NO_PROXY (either letter case),
// as an http:// URL; none for loopback hosts or when the variables say so.
std::optional<Url> proxyFor(const Url& target);

}  // namespace net
