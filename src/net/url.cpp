#include "net/url.h"

#include <cstdlib>

namespace net {

namespace {

// Only ASCII A to Z are lowered; other bytes pass unchanged.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string defaultPort(const std::string& scheme) {
  return scheme == "wss" || scheme == "https" ? "443" : "80";
}

std::string env(const char* upper, const char* lowerName) {
  // The upper-case name is tried first. A variable that is set but empty counts as unset, so the
  // lower-case one is tried next.
  if (const char* v = std::getenv(upper); v && *v) return v;
  if (const char* v = std::getenv(lowerName); v && *v) return v;
  return {};
}

// Only these textual forms count: "localhost", any host starting "127." and "::1".
bool isLoopback(const std::string& host) {
  return host == "localhost" || host.starts_with("127.") || host == "::1";
}

// NO_PROXY: "*", or comma-separated host names and domain suffixes (".example.com", "example.com"),
// optionally with a port.
bool bypassed(const Url& target, const std::string& noProxy) {
  std::size_t start = 0;
  // The loop runs once past the last comma because start becomes size()+1 only when no comma
  // remains. So "a,,b" yields three entries, and the blank one is skipped.
  while (start <= noProxy.size()) {
    std::size_t comma = noProxy.find(',', start);
    std::string entry = noProxy.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? noProxy.size() + 1 : comma + 1;
    auto b = entry.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    entry = lower(entry.substr(b, entry.find_last_not_of(" \t") - b + 1));
    if (entry == "*") return true;
    // A single colon marks a port, so entries with several colons (IPv6 addresses) stay whole. For
    // example, "example.com:8080" applies only when the target's port is "8080".
    if (auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) {
      if (entry.substr(colon + 1) != target.port) continue;
      entry = entry.substr(0, colon);
    }
    // "*.example.com" becomes ".example.com", a suffix entry.
    if (entry.starts_with("*.")) entry = entry.substr(1);
    std::string host = lower(target.host);
    // A dotted entry matches by suffix, so ".example.com" matches "a.example.com" but not
    // "example.com". A bare entry matches itself and its subdomains, but "example.com" never
    // matches "badexample.com".
    if (host == entry || (entry.starts_with(".") && host.ends_with(entry)) ||
        (!entry.starts_with(".") && host.ends_with("." + entry)))
      return true;
  }
  return false;
}

}  // namespace

std::string Url::hostHeader() const {
  // Only IPv6 hosts contain a colon, so they get their brackets back; a host of "::1" with port
  // 8080 gives "[::1]:8080".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port == defaultPort(scheme) ? h : h + ":" + port;
}

std::optional<Url> parseUrl(std::string_view text) {
  Url u;
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  u.scheme = lower(std::string(text.substr(0, sep)));
  if (u.scheme != "ws" && u.scheme != "wss" && u.scheme != "http" && u.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  // The authority ends at the first '/', '?' or '#'. The fragment is then dropped from the target.
  auto pathAt = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, pathAt);
  std::string_view target = pathAt == std::string_view::npos ? "" : rest.substr(pathAt);
  if (auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  // rfind is used, so an '@' inside the userinfo stays part of it.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = authority.substr(1, close - 1);
    authority = authority.substr(close + 1);
    if (!authority.empty() && authority[0] != ':') return std::nullopt;
    if (!authority.empty()) u.port = authority.substr(1);
  } else {
    auto colon = authority.find(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) u.port = authority.substr(colon + 1);
  }
  if (u.host.empty()) return std::nullopt;
  if (u.port.empty()) u.port = defaultPort(u.scheme);
  // Digits only, at most five: "8080" passes, while "80a" and "123456" make the parse fail.
  if (u.port.find_first_not_of("0123456789") != std::string::npos || u.port.size() > 5) return std::nullopt;
  u.target = target.empty() ? "/" : std::string(target.starts_with("?") ? "/" : "") + std::string(target);
  return u;
}

std::optional<Url> proxyFor(const Url& target) {
  if (isLoopback(target.host)) return std::nullopt;
  if (bypassed(target, env("NO_PROXY", "no_proxy"))) return std::nullopt;
  std::string proxy = target.secure() ? env("HTTPS_PROXY", "https_proxy") : env("HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return std::nullopt;
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  auto u = parseUrl(proxy);
  if (!u || u->scheme != "http") return std::nullopt;  // only plain HTTP proxies speak CONNECT here
  return u;
}

}  // namespace net
