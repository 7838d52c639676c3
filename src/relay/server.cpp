/*
 * Runs the relay: start opens the owner bindings from the state file, builds the shared state and
 * the optional TLS context, listens, queues the first accept and then runs the io_context on its
 * own threads. Each accepted socket gets its own strand and goes to serveConnection, whose router
 * turns an upgrade on an agent or viewer path into a session over one SessionContext that refers
 * to the credentials, owner bindings and agent registry held here. stop ends the io_context and
 * joins the threads; the destructor calls it.
 */
#include "relay/server.h"

#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/core.h>

#include "relay/agent_registry.h"
#include "relay/agent_session.h"
#include "relay/credentials.h"
#include "relay/owner_bindings.h"
#include "relay/protocol.h"
#include "relay/session_context.h"
#include "relay/static_site.h"
#include "relay/tls_context.h"
#include "relay/viewer_session.h"
#include "relay/web_files.h"
#include "relay/websocket_connection.h"
#include "util/log.h"

namespace relay {

namespace net = boost::asio;
using net::ip::tcp;

namespace {
constexpr int ioThreads = 2;
// Spare message buffers the connections share: room for the pieces of a few transfers in flight.
constexpr std::size_t spareBufferBytes = 16 << 20;
// 64 << 10 is 64 KiB and 1 << 20 is 1 MiB; these bounds and the 16 MiB total go to the one pool
// every connection takes and gives buffers through.
constexpr std::size_t spareBufferSmallest = 64 << 10;
constexpr std::size_t spareBufferLargest = 1 << 20;
// After a failed accept (e.g. out of file descriptors), so the loop does not spin.
constexpr std::chrono::milliseconds acceptRetryDelay{100};
}  // namespace

// Members are destroyed bottom up: the io_context, and with it every connection and session,
// goes before the TLS context and the shared state they use.
struct Server::Impl {
  // Members are initialised in declaration order, so `sessions` is built only after the
  // credentials, owner bindings and registry it refers to.
  Impl(const RelayConfig& config, const ConnectionLimits& connectionLimits, std::unique_ptr<OwnerBindings> bindings)
      : credentials(config.accessKeys, config.technicians),
        owners(std::move(bindings)),
        limits(connectionLimits),
        updates(config.updateDir) {}

  // Each step runs only while no earlier one failed, and the first error is reported with the
  // endpoint; the URL is built from local_endpoint, so a requested port 0 shows the port actually
  // bound, and `tls` must already be set to choose wss.
  util::Error listen(const tcp::endpoint& endpoint) {
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return util::Error(fmt::format("escutar em {}: {}", endpointText(endpoint), ec.message()));
    url = fmt::format("{}://{}", tls ? "wss" : "ws", endpointText(acceptor.local_endpoint()));
    return {};
  }

  void accept() {
    acceptor.async_accept(net::make_strand(io), [this](boost::system::error_code ec, tcp::socket socket) {
      // Aborted means the acceptor was closed or cancelled, which ends the accept loop for good.
      if (ec == net::error::operation_aborted) return;
      if (ec) {
        util::logf("accept: {}", ec.message());
        acceptRetry.expires_after(acceptRetryDelay);
        acceptRetry.async_wait([this](boost::system::error_code) { accept(); });
        return;
      }
      serveConnection(std::move(socket), tls ? &*tls : nullptr, limits, buffers,
                      [this](std::string_view target, const std::shared_ptr<Connection>& connection) {
                        return route(target, connection);
                      },
                      WebContent{&site, &updates});
      // Re-armed at once, so one connection's handshake never holds up the next accept.
      accept();
    });
  }

  // Returning nullptr makes the connection answer the upgrade with 404.
  std::shared_ptr<ConnectionHandler> route(std::string_view target, const std::shared_ptr<Connection>& connection) {
    if (protocol::isAgentPath(target)) return std::make_shared<AgentSession>(sessions, connection);
    if (protocol::isViewerPath(target)) return std::make_shared<ViewerSession>(sessions, connection);
    return nullptr;
  }

  const Credentials credentials;
  const std::unique_ptr<OwnerBindings> owners;
  AgentRegistry agents;
  const ConnectionLimits limits;
  const SessionContext sessions{credentials, *owners, agents, limits.pairingTimeout};
  std::optional<net::ssl::context> tls;
  const StaticSite site{viewerFiles()};  // the technician's viewer, at "/"
  const UpdateFolder updates;           // the operator's releases, at /remote/update/
  util::BufferPool<std::string> buffers{spareBufferBytes, spareBufferSmallest, spareBufferLargest};

  net::io_context io;
  tcp::acceptor acceptor{io};
  net::steady_timer acceptRetry{io};
  std::vector<std::thread> threads;
  std::string url;
};

util::Result<std::unique_ptr<Server>> Server::start(const RelayConfig& config, const ConnectionLimits& limits) {
  auto owners = OwnerBindings::open(config.stateFile);
  if (!owners) return owners.error();
  auto impl = std::make_unique<Impl>(config, limits, std::move(*owners));
  if (config.usesTls()) {
    auto tls = makeServerTlsContext(config.cert, config.key);
    if (!tls) return tls.error();
    impl->tls.emplace(std::move(*tls));
  }
  if (util::Error e = impl->listen(config.listen)) return e;
  impl->accept();
  // The accept is queued before the threads start, so run() has work and does not return at once.
  for (int i = 0; i < ioThreads; ++i) impl->threads.emplace_back([io = &impl->io] { io->run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

const std::string& Server::url() const { return impl_->url; }

void Server::stop() {
  impl_->io.stop();
  for (std::thread& t : impl_->threads) t.join();
  // Cleared so the destructor's second call to stop joins nothing.
  impl_->threads.clear();
}

}  // namespace relay
