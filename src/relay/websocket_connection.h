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
#include "relay/update_folder.h"

namespace relay {

// The handler for a WebSocket upgrade request to `target`, or nullptr to answer 404.
using Router =
    std::function<std::shared_ptr<ConnectionHandler>(std::string_view target, const std::shared_ptr<Connection>&)>;

// What plain HTTP requests (no upgrade) are answered from: the releases of the update folder
// under its path, the site everywhere else; either may be absent.
struct WebContent {
  const StaticSite* site = nullptr;
  const UpdateFolder* updates = nullptr;
};

// Takes over `socket`; `tls` (nullptr for plain ws), `buffers` and what `web` points to must
// outlive the connection. The socket's executor must be a strand: it becomes the connection's.
// Messages are read into buffers from `buffers` and given back there once written. A plain HTTP
// request is answered from `web`, and the connection kept for the next one when the client asks;
// for what `web` does not hold, or an upgrade the router does not take, the answer is 404.
void serveConnection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls,
                     const ConnectionLimits& limits, util::BufferPool<std::string>& buffers, Router router,
                     WebContent web = {});

}  // namespace relay
