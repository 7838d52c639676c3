#include "net/ws_client.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/core.h>

#include <deque>
#include <future>
#include <optional>
#include <thread>

#include "net/url.h"
#include "util/bytes.h"

namespace net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

util::Error netError(std::string_view what, const beast::error_code& ec) {
  return util::Error(fmt::format("{}: {}", what, ec.message()));
}

bool isIPAddress(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// "host:port" as CONNECT names it.
std::string authorityOf(const Url& u) {
  return (u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host) + ":" + u.port;
}

template <class Ws>
class Connection final : public WsConnection {
  static constexpr bool tls = std::is_same_v<Ws, TlsWs>;

 public:
  Connection() : ws_(makeStream()), readTimer_(ctx_), writeTimer_(ctx_), dialTimer_(ctx_), resolver_(ctx_) {
    thread_ = std::thread([this] { ctx_.run(); });
  }

  ~Connection() override {
    asio::post(ctx_, [this] { shutdown(); });
    work_.reset();
    thread_.join();
  }

  util::Error open(const Url& url, const std::optional<Url>& proxy, std::stop_token stop, const DialOptions& options) {
    std::promise<util::Error> done;
    auto result = done.get_future();
    std::stop_callback onStop(stop, [this] { asio::post(ctx_, [this] { shutdown(); }); });
    asio::post(ctx_, [this, options] {
      dialTimer_.expires_after(options.timeout);
      dialTimer_.async_wait([this](beast::error_code ec) {
        if (!ec) shutdown();
      });
    });
    asio::co_spawn(ctx_, openSteps(url, proxy, options),
                   [this, &done](std::exception_ptr failure, util::Error e) {
                     dialTimer_.cancel();
                     if (failure) e = util::Error("websocket: falha inesperada na abertura");
                     if (!e && closed_) e = util::Error("dial: conexão cancelada ou tempo esgotado");
                     done.set_value(std::move(e));
                   });
    return result.get();
  }

  util::Result<WsMessage> read(std::chrono::milliseconds timeout) override {
    std::promise<util::Result<WsMessage>> done;
    auto result = done.get_future();
    asio::post(ctx_, [this, &done, timeout] {
      if (closed_) return done.set_value(util::Error("read: conexão fechada"));
      readBuffer_.clear();
      if (timeout.count() > 0) {
        readTimer_.expires_after(timeout);
        readTimer_.async_wait([this](beast::error_code ec) {
          if (!ec) shutdown();
        });
      }
      ws_.async_read(readBuffer_, [this, &done](beast::error_code ec, std::size_t) {
        readTimer_.cancel();
        if (ec) return done.set_value(netError("read", ec));
        done.set_value(WsMessage{ws_.got_binary(), beast::buffers_to_string(readBuffer_.data())});
      });
    });
    return result.get();
  }

  util::Error write(bool binary, std::string_view data, std::chrono::milliseconds timeout) override {
    // The caller waits for the outcome, so its bytes can be written without a copy.
    std::promise<util::Error> done;
    auto result = done.get_future();
    asio::post(ctx_, [this, &done, binary, data, timeout] {
      queue_.push_back(PendingWrite{binary, data, timeout, &done});
      if (!writing_) writeNext();
    });
    return result.get();
  }

  void close() override {
    asio::post(ctx_, [this] { shutdown(); });
  }

 private:
  struct PendingWrite {
    bool binary;
    std::string_view data;
    std::chrono::milliseconds timeout;
    std::promise<util::Error>* done;
  };

  Ws makeStream() {
    if constexpr (tls) return Ws(ctx_, sslCtx_);
    else return Ws(ctx_);
  }

  asio::awaitable<util::Error> openSteps(Url url, std::optional<Url> proxy, DialOptions options) {
    beast::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    auto& socket = beast::get_lowest_layer(ws_);
    const Url& first = proxy ? *proxy : url;
    auto endpoints = co_await resolver_.async_resolve(first.host, first.port, token);
    if (ec) co_return netError(fmt::format("dial tcp: lookup {}", first.host), ec);
    co_await socket.async_connect(endpoints, token);
    if (ec) co_return netError(fmt::format("dial tcp {}", authorityOf(first)), ec);

    if (proxy) {
      http::request<http::empty_body> req{http::verb::connect, authorityOf(url), 11};
      req.set(http::field::host, authorityOf(url));
      if (!proxy->userinfo.empty())
        req.set(http::field::proxy_authorization, "Basic " + util::encodeBase64(util::toBytes(proxy->userinfo)));
      co_await http::async_write(socket, req, token);
      if (ec) co_return netError("proxy", ec);
      beast::flat_buffer buffer;
      http::response_parser<http::empty_body> reply;
      reply.skip(true);  // a CONNECT answer has no body
      co_await http::async_read(socket, buffer, reply, token);
      if (ec) co_return netError("proxy", ec);
      if (reply.get().result_int() / 100 != 2)
        co_return util::Error(fmt::format("proxy: {} {}", reply.get().result_int(), std::string(reply.get().reason())));
    }

    if constexpr (tls) {
      sslCtx_.set_default_verify_paths();  // the system's store, or SSL_CERT_FILE / SSL_CERT_DIR
      // The stream's TLS object exists already and keeps its own mode: set it there, not on the context.
      ws_.next_layer().set_verify_mode(ssl::verify_peer);
      ws_.next_layer().set_verify_callback(ssl::host_name_verification(url.host));
      if (!isIPAddress(url.host))  // server name indication (SSL_set_tlsext_host_name, without its C cast)
        SSL_ctrl(ws_.next_layer().native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(url.host.c_str()));
      co_await ws_.next_layer().async_handshake(ssl::stream_base::client, token);
      if (ec) co_return netError("tls", ec);
    }

    ws_.read_message_max(options.maxMessage);
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    co_await ws_.async_handshake(url.hostHeader(), url.target, token);
    if (ec) co_return netError("websocket: handshake", ec);
    co_return util::Error{};
  }

  void writeNext() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    PendingWrite& w = queue_.front();
    if (closed_) return finishWrite(util::Error("write: conexão fechada"));
    ws_.binary(w.binary);
    writeTimer_.expires_after(w.timeout);
    writeTimer_.async_wait([this](beast::error_code ec) {
      if (!ec) shutdown();
    });
    ws_.async_write(asio::buffer(w.data.data(), w.data.size()), [this](beast::error_code ec, std::size_t) {
      writeTimer_.cancel();
      finishWrite(ec ? netError("write", ec) : util::Error{});
    });
  }

  void finishWrite(util::Error e) {
    PendingWrite w = queue_.front();
    queue_.pop_front();
    w.done->set_value(std::move(e));
    writeNext();
  }

  // Runs on the connection's thread: every pending operation ends with an error.
  void shutdown() {
    if (closed_) return;
    closed_ = true;
    resolver_.cancel();
    dialTimer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

  asio::io_context ctx_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{ctx_.get_executor()};
  ssl::context sslCtx_{ssl::context::tls_client};
  Ws ws_;
  asio::steady_timer readTimer_;
  asio::steady_timer writeTimer_;
  asio::steady_timer dialTimer_;
  tcp::resolver resolver_;
  beast::flat_buffer readBuffer_;
  std::deque<PendingWrite> queue_;
  bool writing_ = false;
  bool closed_ = false;
  std::thread thread_;
};

template <class Ws>
util::Result<std::shared_ptr<WsConnection>> openWith(const Url& url, std::stop_token stop, const DialOptions& options) {
  auto c = std::make_shared<Connection<Ws>>();
  if (util::Error e = c->open(url, proxyFor(url), stop, options)) return e;
  return std::shared_ptr<WsConnection>(std::move(c));
}

}  // namespace

util::Result<std::shared_ptr<WsConnection>> dial(const std::string& address, std::stop_token stop,
                                                 const DialOptions& options) {
  auto url = parseUrl(address);
  if (!url || (url->scheme != "ws" && url->scheme != "wss"))
    return util::Error(fmt::format("endereço inválido: {}", address));
  return url->secure() ? openWith<TlsWs>(*url, stop, options) : openWith<PlainWs>(*url, stop, options);
}

}  // namespace net
