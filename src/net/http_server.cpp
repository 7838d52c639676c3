#include "net/http_server.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "net/http_message.h"
#include "util/log.h"

namespace net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// After a failed accept (e.g. out of file descriptors), so the loop does not spin.
constexpr std::chrono::milliseconds acceptRetryDelay{100};
// The go-ahead a client that sent "Expect: 100-continue" waits for before its body.
constexpr std::string_view continueLine = "HTTP/1.1 100 Continue\r\n\r\n";

// Accept failures that pass by themselves; any other one ends serve().
bool passing(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec == boost::system::errc::too_many_files_open_in_system;
}

// Runs one asynchronous operation, started by `begin` on the connection's own io_context, to its
// end. Whatever shutdown() posted there runs first (a write may complete as soon as it starts)
// and meanwhile.
template <class Begin>
beast::error_code await(asio::io_context& io, Begin begin) {
  io.restart();
  io.poll();
  beast::error_code result;
  begin([&result](beast::error_code ec, std::size_t) { result = ec; });
  io.restart();
  io.run();
  return result;
}

}  // namespace

std::string_view HttpRequest::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (sameHeaderName(n, name)) return v;
  return {};
}

void HttpResponse::set(std::string_view name, std::string value) {
  for (auto& [n, v] : headers) {
    if (sameHeaderName(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(name, std::move(value));
}

// One accepted connection. Its socket is used only on its own thread, inside its own io_context;
// shutdown() reaches it by posting there.
struct HttpServer::Connection {
  asio::io_context io;
  std::optional<beast::tcp_stream> stream;
  beast::flat_buffer buffer;  // bytes read past the current request stay here for the next
  bool busy = false;          // a request is being read, handled or answered
  bool ended = false;         // guarded by the server's mu_
  std::thread thread;

  void close() {
    beast::error_code ec;
    stream->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    stream->close();
  }

  beast::error_code write(const HttpResponse& r, bool head, unsigned version, bool keepAlive,
                          std::chrono::milliseconds limit) {
    auto res = responseFor(r, head, version, keepAlive);
    stream->expires_after(limit);
    if (head || bodiless(r.status)) {
      http::response_serializer<http::string_body> sr{res};
      return await(io, [&](auto done) { http::async_write_header(*stream, sr, done); });
    }
    return await(io, [&](auto done) { http::async_write(*stream, res, done); });
  }
};

HttpResponse plainText(unsigned status, std::string_view text) {
  HttpResponse r;
  r.status = status;
  r.set("Content-Type", "text/plain; charset=utf-8");
  r.set("X-Content-Type-Options", "nosniff");
  r.body = std::string(text) + "\n";
  return r;
}

HttpServer::HttpServer(HttpHandler handler, HttpLimits limits, ThreadStarter startThread)
    : handler_(std::move(handler)),
      limits_(limits),
      startThread_(startThread ? std::move(startThread)
                               : [](std::function<void()> body) { return std::thread(std::move(body)); }) {}

HttpServer::~HttpServer() { shutdown(std::chrono::milliseconds{0}); }

util::Error HttpServer::serve(asio::ip::tcp::acceptor listener) {
  beast::error_code ec;
  auto endpoint = listener.local_endpoint(ec);
  if (!ec) {
    std::lock_guard g(mu_);
    if (closing_) return {};
    if (listener.get_executor() == executor()) {
      acceptor_ = std::move(listener);
    } else {
      // The listener belongs to the caller's io_context; its socket moves into ours.
      auto handle = listener.release(ec);
      if (!ec) acceptor_.assign(endpoint.protocol(), handle, ec);
    }
  }
  if (ec) return util::Error(ec.message());
  accept();
  io_.run();
  return failure_;
}

void HttpServer::accept() {
  {
    std::lock_guard g(mu_);
    if (closing_) return;
  }
  auto c = std::make_shared<Connection>();
  acceptor_.async_accept(asio::any_io_executor(c->io.get_executor()), [this, c](beast::error_code ec,
                                                                              asio::ip::tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec && !passing(ec)) {
      failure_ = util::Error(ec.message());
      acceptor_.close(ec);
      return;
    }
    if (ec) {
      util::logf("interface local: accept: {}; nova tentativa em {} ms", ec.message(), acceptRetryDelay.count());
      acceptRetry_.expires_after(acceptRetryDelay);
      acceptRetry_.async_wait([this](beast::error_code e) {
        if (!e) accept();
      });
      return;
    }
    c->stream.emplace(std::move(socket));
    start(c);
    accept();
  });
}

void HttpServer::start(std::shared_ptr<Connection> c) {
  std::lock_guard g(mu_);
  if (closing_) return;  // accepted as shutdown began: the socket closes with `c`
  // Connections that have ended are joined on the way: their threads have returned.
  std::erase_if(connections_, [](const std::shared_ptr<Connection>& old) {
    if (!old->ended) return false;
    old->thread.join();
    return true;
  });
  if (connections_.size() >= limits_.maxConnections) return refuseBusy(*c);
  try {
    c->thread = startThread_([this, raw = c.get()] { run(*raw); });
  } catch (const std::system_error& e) {
    util::logf("interface local: conexão recusada, sem thread: {}", e.what());
    return refuseBusy(*c);
  }
  connections_.push_back(c);
}

// On the accepting thread, which must not wait: a reply this short fits the socket's empty buffer.
void HttpServer::refuseBusy(Connection& c) {
  static constexpr std::string_view busy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  beast::error_code ec;
  c.stream->socket().non_blocking(true, ec);
  c.stream->socket().write_some(asio::buffer(busy), ec);
  c.close();
}

void HttpServer::run(Connection& c) {
  for (;;) {
    {
      std::lock_guard g(mu_);
      if (closing_) break;
    }
    if (!handleOne(c)) break;
  }
  c.close();
  {
    std::lock_guard g(mu_);
    c.ended = true;
  }
  ended_.notify_all();
}

bool HttpServer::handleOne(Connection& c) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(limits_.maxBody);
  auto& stream = *c.stream;
  unsigned version = 11;
  // A refused request ends the connection; one that merely ended is not answered.
  auto refuseOrEnd = [&](const beast::error_code& ec) {
    if (auto refusal = refusalFor(ec)) c.write(*refusal, false, version, false, limits_.write);
    return false;
  };

  stream.expires_after(limits_.header);
  beast::error_code ec = await(c.io, [&](auto done) {
    http::async_read_header(stream, c.buffer, parser, [&c, done](beast::error_code e, std::size_t n) {
      if (!e) c.busy = true;  // before anything shutdown() posted meanwhile runs: this request may finish
      done(e, n);
    });
  });
  if (ec) return refuseOrEnd(ec);
  version = parser.get().version();

  if (!parser.is_done()) {
    stream.expires_after(limits_.body);
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      ec = await(c.io, [&](auto done) { asio::async_write(stream, asio::buffer(continueLine), done); });
      if (ec) return false;
    }
    ec = await(c.io, [&](auto done) { http::async_read(stream, c.buffer, parser, done); });
    if (ec) return refuseOrEnd(ec);
  }

  auto message = parser.release();
  bool head = message.method() == http::verb::head;
  bool keepAlive = message.keep_alive();
  HttpResponse response = handler_(requestFrom(std::move(message)));
  keepAlive = keepAlive && !response.closeConnection;
  {
    std::lock_guard g(mu_);
    keepAlive = keepAlive && !closing_;
  }
  ec = c.write(response, head, version, keepAlive, limits_.write);
  c.busy = false;
  if (response.afterWrite) response.afterWrite();
  return !ec && keepAlive;
}

void HttpServer::shutdown(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<Connection>> all;
  {
    std::lock_guard g(mu_);
    closing_ = true;
    all.swap(connections_);
  }
  asio::post(io_, [this] {
    beast::error_code ec;
    acceptor_.close(ec);
    acceptRetry_.cancel();
  });
  // Idle connections (waiting for a request) end now; the others finish their request first.
  for (const auto& c : all) {
    asio::post(c->io, [raw = c.get()] {
      if (!raw->busy) raw->close();
    });
  }
  {
    std::unique_lock lock(mu_);
    ended_.wait_for(lock, grace, [&] { return std::all_of(all.begin(), all.end(), [](auto& c) { return c->ended; }); });
  }
  for (const auto& c : all) asio::post(c->io, [raw = c.get()] { raw->close(); });
  for (const auto& c : all) c->thread.join();
}

}  // namespace net
