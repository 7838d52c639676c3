#pragma once
// The relay's web site: the technician's viewer, served from memory at "/" beside the WebSocket
// paths. Every answer carries a strict Content-Security-Policy (scripts and styles from the page's
// own origin only, no inline code, no eval, connections to the relay itself), nosniff and no
// framing; files are revalidated by ETag on every load, so a new relay is picked up at once.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relay/web_files.h"

namespace relay {

struct StaticReply {
  unsigned status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;  // the file for 200, of which a HEAD answer sends only the length
};

class StaticSite {
 public:
  explicit StaticSite(std::span<const EmbeddedFile> files);

  // The answer to `method` `target` (path and query) asked of `host` (the Host header) with
  // If-None-Match `etag`; `tls` says whether the relay speaks https/wss.
  StaticReply answer(std::string_view method, std::string_view target, std::string_view host,
                     std::string_view ifNoneMatch, bool tls) const;

  // The Content-Type a file of that name is served with.
  static std::string_view contentType(std::string_view name);

 private:
  struct Entry {
    std::string_view data;
    std::string_view type;
    std::string etag;
  };
  std::map<std::string, Entry, std::less<>> files_;
};

}  // namespace relay
