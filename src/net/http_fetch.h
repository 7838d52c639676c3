#pragma once
// A GET for the program's own downloads (update manifests and releases): the system's trusted
// authorities verify the server, the proxy variables are honoured, one time limit covers
// connection, headers and body together, and the body is handed on in pieces and cut after a bound.
#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <stop_token>
#include <string>

#include "util/error.h"

namespace net {

class HttpFetch {
 public:
  // Takes each piece of the body; false stops the transfer (an error then).
  using Sink = std::function<bool(std::span<const char> piece)>;

  virtual ~HttpFetch() = default;
  // The status code once the body, or its first `maxBody` bytes, went to `sink`; an error when no
  // answer came in time, the transfer broke off, or `stop` was requested meanwhile.
  virtual util::Result<long> get(const std::string& url, std::chrono::milliseconds limit, std::size_t maxBody,
                                 const Sink& sink, std::stop_token stop = {}) = 0;
};

// libcurl over OpenSSL with the platform's trust store.
HttpFetch& httpFetch();

}  // namespace net
