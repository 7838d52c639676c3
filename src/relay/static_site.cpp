#include "relay/static_site.h"

#include <algorithm>
#include <array>

#include <openssl/evp.h>

#include "util/bytes.h"

namespace relay {

namespace {

constexpr std::string_view indexName = "index.html";

// The ETag: the first 16 bytes of the file's SHA-256, in hex and quotes.
std::string contentHash(std::string_view data) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return "\"" + util::toHex(std::span(digest).first(16)) + "\"";
}

// A Host header we are willing to write back into the policy: a name or address and a port.
bool plainHost(std::string_view host) {
  return !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == ':' || c == '[' || c == ']';
  });
}

// connect-src names the relay's own WebSocket origin as well as 'self': older browsers do not
// count ws: and wss: as 'self'.
std::string policy(std::string_view host, bool tls) {
  std::string connect = "'self'";
  if (plainHost(host)) connect += std::string(tls ? " wss://" : " ws://") + std::string(host);
  return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; font-src 'self'; "
         "connect-src " + connect + "; manifest-src 'self'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

bool ifNoneMatchHas(std::string_view header, std::string_view etag) {
  if (header == "*") return true;
  while (!header.empty()) {
    std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == etag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string_view StaticSite::contentType(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".md", "text/plain; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (auto [ext, type] : types)
    if (name.ends_with(ext)) return type;
  // LICENSE and other names without a known ending are shown as text, never guessed at.
  return name.find('.') == std::string_view::npos ? "text/plain; charset=utf-8" : "application/octet-stream";
}

StaticSite::StaticSite(std::span<const EmbeddedFile> files) {
  for (const EmbeddedFile& f : files) files_.emplace(std::string(f.name), Entry{f.data, contentType(f.name), contentHash(f.data)});
}

StaticReply StaticSite::answer(std::string_view method, std::string_view target, std::string_view host,
                               std::string_view ifNoneMatch, bool tls) const {
  StaticReply r;
  r.headers = {
      {"Content-Security-Policy", policy(host, tls)},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
  };
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (method != "GET" && method != "HEAD") {
    r.status = 405;
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  if (!path.starts_with('/')) return r;
  path.remove_prefix(1);
  if (path.empty()) path = indexName;
  // Names are looked up as they are: "..", "%2e" and the like are simply not there.
  auto it = files_.find(path);
  if (it == files_.end()) return r;
  const Entry& e = it->second;
  r.headers.emplace_back("Content-Type", std::string(e.type));
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.headers.emplace_back("ETag", e.etag);
  if (ifNoneMatchHas(ifNoneMatch, e.etag)) {
    r.status = 304;
    return r;
  }
  r.status = 200;
  r.body = e.data;
  return r;
}

}  // namespace relay
