/*
 * Implements dial: a WebSocket client connection, plain or TLS, whose socket work all runs on a
 * private thread inside its own io_context. open runs the dial steps as a coroutine under a
 * timeout: resolve, connect, an optional proxy CONNECT, TLS, then the WebSocket handshake. After
 * that, a read loop fills an inbox guarded by inboxMu_, which read() drains from other threads,
 * and the loop pauses while the inbox is full. Writes from write() and enqueue() are posted to
 * that thread and sent one at a time from queue_. shutdown(), also run there, closes the socket so
 * pending operations fail, and it marks reading as ended.
 */
#include "net/ws_client.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/core.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/message_buffer.h"
#include "net/url.h"
#include "platform/trust_store.h"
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

// The connection reads ahead of read() until this much waits in its inbox: a few file pieces.
constexpr std::size_t readAheadBytes = 1 << 20;
// Reading pauses when either limit is reached: 1 MiB of bytes or 64 messages waiting in the inbox.
constexpr std::size_t readAheadMessages = 64;
// Buffers given back by readers and kept to read later messages into: a few, of a size worth keeping.
constexpr std::size_t spareBuffers = 4;
// At most spareBuffers strings are kept, and only those with at least 64 KiB of capacity.
constexpr std::size_t spareBufferMinBytes = 64 << 10;
// A client masks what it writes in a buffer of this size, one write to the socket per fill: the
// default 4 KiB costs a system call per 4 KiB.
constexpr std::size_t writeBufferBytes = 64 << 10;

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
  // An IPv6 host is bracketed, so host "::1" with port "443" gives "[::1]:443".
  return (u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host) + ":" + u.port;
}

template <class Ws>
class Connection final : public WsConnection {
  static constexpr bool tls = std::is_same_v<Ws, TlsWs>;

 public:
  // Members initialise in declaration order, so ctx_ and sslCtx_ exist before makeStream uses
  // them, and thread_ starts last. The work guard in work_ keeps ctx_.run() from returning while
  // idle.
  Connection() : ws_(makeStream()), writeTimer_(ctx_), dialTimer_(ctx_), resolver_(ctx_) {
    thread_ = std::thread([this] { ctx_.run(); });
  }

  // shutdown is posted before the work guard is released. The thread then runs it, and the
  // handlers it ends with errors, before run() returns and join completes.
  ~Connection() override {
    asio::post(ctx_, [this] { shutdown(); });
    work_.reset();
    thread_.join();
  }

  // Blocks the caller until openSteps ends on the connection's thread. A stop request, or
  // dialTimer_ expiring, calls shutdown, which cancels the resolver and closes the socket so the
  // pending step fails.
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
                     // closed_ reports a stop or timeout that landed after the last step had
                     // already succeeded.
                     if (!e && closed_) e = util::Error("dial: conexão cancelada ou tempo esgotado");
                     // Read-ahead starts only after a successful open, on the connection's thread.
                     if (!e) readNext();
                     done.set_value(std::move(e));
                   });
    return result.get();
  }

  // If a positive timeout passes, the whole connection is closed, not only this read. A zero or
  // negative timeout waits without limit.
  util::Error read(WsMessage& into, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(inboxMu_);
    auto ready = [this] { return !inbox_.empty() || readEnd_; };
    if (timeout.count() > 0) {
      if (!inboxReady_.wait_for(lock, timeout, ready)) {
        lock.unlock();
        close();
        return util::Error("read: tempo esgotado");
      }
    } else {
      inboxReady_.wait(lock, ready);
    }
    // readEnd_ is returned only once the inbox is empty, so messages that arrived before a read
    // error are still delivered first.
    if (inbox_.empty()) return *readEnd_;
    // The caller's previous buffer is kept as a spare when it is large enough, so a later message
    // can be read into it without allocating.
    if (spares_.size() < spareBuffers && into.data.capacity() >= spareBufferMinBytes)
      spares_.push_back(std::move(into.data));
    into = std::move(inbox_.front());
    inbox_.pop_front();
    inboxBytes_ -= into.data.size();
    // Reading resumes only if onRead paused it and the inbox is back under both limits. readNext
    // is posted because reading belongs to the connection's thread.
    if (readPaused_ && hasRoomLocked()) {
      readPaused_ = false;
      asio::post(ctx_, [this] { readNext(); });
    }
    return {};
  }

  // `done` lives on this stack, and the wait on `result` keeps it alive until the posted write
  // reports back.
  util::Error write(bool binary, std::string_view data, std::chrono::milliseconds timeout) override {
    // The caller waits for the outcome, so its bytes can be written without a copy.
    std::promise<util::Error> done;
    auto result = done.get_future();
    asio::post(ctx_, [this, &done, binary, data, timeout] {
      push(PendingWrite{binary, data, {}, timeout, [&done](const util::Error& e, util::Bytes) { done.set_value(e); }});
    });
    return result.get();
  }

  void enqueue(bool binary, util::Bytes data, std::chrono::milliseconds timeout,
               std::function<void(const util::Error&)> written) override {
    enqueue(binary, std::move(data), timeout,
            [written = std::move(written)](const util::Error& e, util::Bytes) { written(e); });
  }

  // The callback runs on the connection's thread and gets the owned bytes back, for example to
  // reuse them.
  void enqueue(bool binary, util::Bytes data, std::chrono::milliseconds timeout,
               std::function<void(const util::Error&, util::Bytes)> written) override {
    asio::post(ctx_, [this, binary, data = std::move(data), timeout, written = std::move(written)]() mutable {
      push(PendingWrite{binary, {}, std::move(data), timeout, std::move(written)});
    });
  }

  void close() override {
    asio::post(ctx_, [this] { shutdown(); });
  }

 private:
  struct PendingWrite {
    bool binary;
    std::string_view borrowed;  // the caller's bytes, kept alive by its wait
    util::Bytes owned;          // or bytes the connection holds until written
    std::chrono::milliseconds timeout;
    std::function<void(const util::Error&, util::Bytes)> done;  // gets `owned` back

    // An empty borrowed view selects the owned bytes.
    asio::const_buffer bytes() const {
      return borrowed.empty() ? asio::buffer(owned) : asio::buffer(borrowed.data(), borrowed.size());
    }
  };

  // The caller must hold inboxMu_.
  bool hasRoomLocked() const { return inboxBytes_ < readAheadBytes && inbox_.size() < readAheadMessages; }

  // On the connection's thread, from the end of the handshake until reading fails or the inbox is full.
  void readNext() {
    if (closed_) return;
    // Takes the most recently returned spare, or else an empty string, which MessageBuffer grows
    // as needed.
    std::string storage;
    {
      std::lock_guard g(inboxMu_);
      if (!spares_.empty()) {
        storage = std::move(spares_.back());
        spares_.pop_back();
      }
    }
    incoming_.reset(std::move(storage));
    ws_.async_read(incoming_, [this](beast::error_code ec, std::size_t) { onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    bool more = false;
    {
      std::lock_guard g(inboxMu_);
      if (ec) {
        // Only the first cause is kept, so a shutdown that already set readEnd_ wins over the
        // resulting read error.
        if (!readEnd_) readEnd_ = netError("read", ec);
      } else if (!readEnd_) {  // after a local close, nothing more is delivered
        inbox_.push_back(WsMessage{ws_.got_binary(), incoming_.take()});
        inboxBytes_ += inbox_.back().data.size();
        more = hasRoomLocked();
        readPaused_ = !more;
      }
    }
    inboxReady_.notify_one();
    // The next read starts straight from this handler. When the inbox is full, read() restarts
    // reading through readPaused_ instead.
    if (more) readNext();
  }

  // Only one async_write may be in flight. writing_ marks that one is in progress, and finishWrite
  // chains the next.
  void push(PendingWrite w) {
    queue_.push_back(std::move(w));
    if (!writing_) writeNext();
  }

  Ws makeStream() {
    if constexpr (tls) return Ws(ctx_, sslCtx_);
    else return Ws(ctx_);
  }

  // Each step stores its failure in ec through redirect_error instead of throwing, and returns at
  // the first failure. With a proxy, TCP goes to the proxy, and a CONNECT tunnel carries TLS and
  // WebSocket through to the target.
  asio::awaitable<util::Error> openSteps(Url url, std::optional<Url> proxy, DialOptions options) {
    beast::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    auto& socket = beast::get_lowest_layer(ws_);
    const Url& first = proxy ? *proxy : url;
    auto endpoints = co_await resolver_.async_resolve(first.host, first.port, token);
    if (ec) co_return netError(fmt::format("dial tcp: lookup {}", first.host), ec);
    co_await socket.async_connect(endpoints, token);
    if (ec) co_return netError(fmt::format("dial tcp {}", authorityOf(first)), ec);
    // A failure to set this option is ignored; the next step overwrites ec.
    socket.socket().set_option(tcp::no_delay(true), ec);  // acknowledgements go out at once

    if (proxy) {
      // Both the request target and Host carry the destination's host:port, as CONNECT expects.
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
      // Any status outside 200–299 ends the dial with that status and the proxy's reason text.
      if (reply.get().result_int() / 100 != 2)
        co_return util::Error(fmt::format("proxy: {} {}", reply.get().result_int(), std::string(reply.get().reason())));
    }

    if constexpr (tls) {
      // Each connection has its own context, so the system roots are loaded into it on every dial.
      if (util::Error e = platform::loadSystemTrustStore(sslCtx_.native_handle())) co_return util::Error("tls: " + e.text());
      // The stream's TLS object exists already and keeps its own mode: set it there, not on the context.
      ws_.next_layer().set_verify_mode(ssl::verify_peer);
      ws_.next_layer().set_verify_callback(ssl::host_name_verification(url.host));
      // SNI is set only for host names; IP literals are left without it.
      if (!isIPAddress(url.host))  // server name indication (SSL_set_tlsext_host_name, without its C cast)
        SSL_ctrl(ws_.next_layer().native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(url.host.c_str()));
      co_await ws_.next_layer().async_handshake(ssl::stream_base::client, token);
      if (ec) co_return netError("tls", ec);
    }

    // A message longer than options.maxMessage makes the read fail, which ends reading.
    ws_.read_message_max(options.maxMessage);
    ws_.auto_fragment(false);  // one frame per message, written in one go
    ws_.write_buffer_bytes(writeBufferBytes);
    // Beast's handshake and idle timeouts and its keep-alive pings are all off. dialTimer_ and
    // writeTimer_ bound the dial and each write, and read() bounds its own wait.
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    co_await ws_.async_handshake(url.hostHeader(), url.target, token);
    if (ec) co_return netError("websocket: handshake", ec);
    co_return util::Error{};
  }

  // Once closed_ is set, each queued write in turn is finished with an error, through finishWrite
  // calling back here, so every waiting caller is answered.
  void writeNext() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    PendingWrite& w = queue_.front();
    if (closed_) return finishWrite(util::Error("write: conexão fechada"));
    ws_.binary(w.binary);
    // A write that outlasts its timeout closes the whole connection. The write then fails, and
    // finishWrite reports that failure.
    writeTimer_.expires_after(w.timeout);
    writeTimer_.async_wait([this](beast::error_code ec) {
      if (!ec) shutdown();
    });
    ws_.async_write(w.bytes(), [this](beast::error_code ec, std::size_t) {
      writeTimer_.cancel();
      finishWrite(ec ? netError("write", ec) : util::Error{});
    });
  }

  // The entry is moved out and popped before done runs, so done may push new writes without
  // disturbing the queue.
  void finishWrite(util::Error e) {
    PendingWrite w = std::move(queue_.front());
    queue_.pop_front();
    w.done(e, std::move(w.owned));
    writeNext();
  }

  // Runs on the connection's thread: every pending operation ends with an error.
  void shutdown() {
    // Runs only once; later calls return at once.
    if (closed_) return;
    closed_ = true;
    {
      std::lock_guard g(inboxMu_);
      // Unread messages are dropped, so read() returns readEnd_ at once.
      inbox_.clear();
      if (!readEnd_) readEnd_ = util::Error("read: conexão fechada");
    }
    inboxReady_.notify_one();
    resolver_.cancel();
    dialTimer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

  // The concurrency hint of 1 matches the single thread_ that runs this context.
  asio::io_context ctx_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{ctx_.get_executor()};
  ssl::context sslCtx_{ssl::context::tls_client};
  Ws ws_;
  asio::steady_timer writeTimer_;
  asio::steady_timer dialTimer_;
  tcp::resolver resolver_;
  MessageBuffer incoming_;  // the message being read
  std::deque<PendingWrite> queue_;
  bool writing_ = false;
  bool closed_ = false;

  // Shared with the reader.
  std::mutex inboxMu_;
  std::condition_variable inboxReady_;
  std::deque<WsMessage> inbox_;
  std::size_t inboxBytes_ = 0;
  bool readPaused_ = false;            // the inbox was full: read() starts reading again
  std::optional<util::Error> readEnd_;  // why reading ended; after the inbox's messages
  std::vector<std::string> spares_;
  std::thread thread_;
};

template <class Ws>
util::Result<std::shared_ptr<WsConnection>> openWith(const Url& url, std::stop_token stop, const DialOptions& options) {
  // open blocks until the dial ends. On failure the connection is destroyed on return, and its
  // destructor joins its thread.
  auto c = std::make_shared<Connection<Ws>>();
  if (util::Error e = c->open(url, proxyFor(url), stop, options)) return e;
  return std::shared_ptr<WsConnection>(std::move(c));
}

}  // namespace

util::Result<std::shared_ptr<WsConnection>> dial(const std::string& address, std::stop_token stop,
                                                 const DialOptions& options) {
  // Only ws and wss are dialled; http and https addresses parse but are refused here.
  auto url = parseUrl(address);
  if (!url || (url->scheme != "ws" && url->scheme != "wss"))
    return util::Error(fmt::format("endereço inválido: {}", address));
  return url->secure() ? openWith<TlsWs>(*url, stop, options) : openWith<PlainWs>(*url, stop, options);
}

}  // namespace net
