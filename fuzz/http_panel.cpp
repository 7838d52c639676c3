// The panel's HTTP API listens on loopback, where any local program and any web page the user
// opens can reach it. The bytes of one connection go through the server's path: Beast's request
// parser with the server's limits, read the way HttpServer::handleOne reads (header first, then
// the body, requests one after another while the connection is kept), each request handed to
// panelRoutes as the server hands it, each reply written as the server writes it. Checked: only a
// request with the token and a loopback Host reaches the agent, the token goes out only to a
// request that had it or a live launch code, and every reply is one well-formed HTTP response,
// whatever the handlers put in it.
// HttpServer reads only from its sockets; the steps around its parser (refusals, the request
// made from Beast's message, the reply as written) come from net/http_message.h, shared with it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "agent/panel_api.h"
#include "net/http_message.h"
#include "net/http_server.h"
#include "support/check.h"
#include "support/recording_panel.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

const std::string token = "6b1d3f0e9a2c4d5b8e7f60a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8091a2b";

// What the client sent, handed out as a socket hands it out: in pieces, then end of stream.
class ReceivedBytes {
 public:
  ReceivedBytes(std::string_view bytes, std::size_t piece) : rest_(bytes), piece_(piece) {}

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    if (rest_.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    ec = {};
    std::size_t n = asio::buffer_copy(buffers, asio::buffer(rest_.data(), std::min(piece_, rest_.size())));
    rest_.remove_prefix(n);
    return n;
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    beast::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  std::string_view rest_;
  std::size_t piece_;
};

std::string firstHeader(const net::HttpRequest& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (net::sameHeaderName(n, name)) return v;
  return {};
}

// "127.0.0.1:port", "localhost:port" or "[::1]:port": the names the panel is reached by.
bool loopbackHost(const net::HttpRequest& r) {
  std::string host = firstHeader(r, "Host");
  for (std::string_view prefix : {"127.0.0.1:", "localhost:", "[::1]:"})
    if (host.starts_with(prefix)) return host.find_first_of("[]", prefix.size()) == std::string::npos;
  return false;
}

bool hasToken(const net::HttpRequest& r) { return firstHeader(r, "X-Tovarelink-Token") == token; }

// The reply as HttpServer's connection writes it.
std::string written(const net::HttpResponse& r, bool head, unsigned version, bool keepAlive) {
  auto res = net::responseFor(r, head, version, keepAlive);
  std::ostringstream out;
  if (head || net::bodiless(r.status)) {
    out << res.base();
  } else {
    out << res;
  }
  return out.str();
}

// A client reads back exactly the reply the handler made, and nothing after it: no header value
// ends the header early or smuggles in a second reply.
void checkReadsBack(const std::string& bytes, const net::HttpResponse& r, bool head) {
  http::response_parser<http::string_body> parser;
  parser.skip(head);
  parser.eager(true);
  beast::error_code ec;
  std::size_t used = parser.put(asio::buffer(bytes), ec);
  FUZZ_CHECK(!ec && parser.is_done() && used == bytes.size());
  const auto& got = parser.get();
  FUZZ_CHECK(got.result_int() == r.status);
  for (const auto& [name, value] : r.headers) {
    auto field = got.find(name);
    FUZZ_CHECK(field != got.end() && field->value() == value);
  }
  if (!head && !net::bodiless(r.status)) FUZZ_CHECK(got.body() == r.body);
}

void checkReply(const net::HttpRequest& request, const net::HttpResponse& response, int panelCalls, bool launched) {
  FUZZ_CHECK(response.status >= 100 && response.status <= 599);
  FUZZ_CHECK(response.headers.end() !=
             std::find_if(response.headers.begin(), response.headers.end(), [](const auto& h) {
               return net::sameHeaderName(h.first, "X-Content-Type-Options") && h.second == "nosniff";
             }));
  // Nothing reaches the agent but the panel's own requests.
  if (panelCalls > 0) FUZZ_CHECK(loopbackHost(request) && hasToken(request) && request.path().starts_with("/api/"));
  if (!loopbackHost(request)) FUZZ_CHECK(response.status == 403 && panelCalls == 0);
  if (request.path().starts_with("/api/") && response.status / 100 == 2) FUZZ_CHECK(hasToken(request));
  // The token is traded only for a launch code, once.
  if (launched) FUZZ_CHECK(loopbackHost(request) && request.method == "POST" && request.path() == "/launch");
  if (response.body.find(token) != std::string::npos) FUZZ_CHECK(hasToken(request) || launched);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const net::HttpLimits limits;
  fuzz::RecordingPanel panel;
  const net::HttpHandler handler = brevanta::panelRoutes(panel, token);

  // The socket's pieces: from one byte to a whole request at a time, by the input's length.
  ReceivedBytes socket(bytes, 1 + size % 257);
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(limits.maxBody);
    beast::error_code ec;
    http::read_header(socket, buffer, parser, ec);
    if (ec) {
      if (auto refusal = net::refusalFor(ec)) checkReadsBack(written(*refusal, false, 11, false), *refusal, false);
      break;
    }
    unsigned version = parser.get().version();
    if (!parser.is_done()) {
      http::read(socket, buffer, parser, ec);
      if (ec) break;
    }

    auto message = parser.release();
    bool head = message.method() == http::verb::head;
    bool keepAliveAsked = message.keep_alive();
    net::HttpRequest request = net::requestFrom(std::move(message));
    FUZZ_CHECK(request.body.size() <= limits.maxBody);

    int callsBefore = panel.calls, launchesBefore = panel.launches;
    net::HttpResponse response = handler(request);
    checkReply(request, response, panel.calls - callsBefore, panel.launches > launchesBefore);

    bool keepAlive = keepAliveAsked && !response.closeConnection;
    checkReadsBack(written(response, head, version, keepAlive), response, head);
    if (response.afterWrite) response.afterWrite();
    if (!keepAlive) break;
  }
  return 0;
}
