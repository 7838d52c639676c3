#pragma once
// Serving one accepted TCP connection: TLS when configured, the HTTP upgrade to WebSocket at a
// path the router knows, then messages both ways.
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "util/buffer_pool.h"
#include "relay/connection.h"
#include "relay/static_site.h"

namespace relay {

// The handler for a WebSocket upgrade request to `target`, or nullptr to answer 404.
using Router =
    std::function<std::shared_ptr<ConnectionHandler>(std::string_view target, const std::shared_ptr<Connection>&)>;

// Takes over `socket`; `tls` (nullptr for plain ws), `buffers` and `site` must outlive the
// connection. The socket's executor must be a strand: it becomes the connection's. Messages are
// read into buffers from `buffers` and given back there once written. A plain HTTP request (no
// upgrade) is answered from `site`, and the connection kept for the next one when the client
// asks; without a site, or for an upgrade the router does not take, the answer is 404.
void serveConnection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls,
                     const ConnectionLimits& limits, util::BufferPool<std::string>& buffers, Router router,
                     const StaticSite* site = nullptr);

}  // namespace relay
