#include "relay/websocket_connection.h"

#include <atomic>
#include <deque>
#include <functional>
#include <type_traits>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "net/message_buffer.h"
#include "relay/config.h"
#include "util/log.h"

namespace relay {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace websocket = beast::websocket;

// The bytes of a connection's frames not yet written elsewhere. Every frame read carries a claim
// that gives its bytes back when the frame goes, on whichever strand that is; the connection stops
// reading while the total is above its bound and starts again below half of it.
class Backlog final : public std::enable_shared_from_this<Backlog> {
 public:
  Backlog(std::size_t bound, std::function<void()> resume) : bound_(bound), resume_(std::move(resume)) {}

  std::shared_ptr<void> claim(std::size_t n) {
    bytes_ += n;
    return std::shared_ptr<void>(nullptr, [self = weak_from_this(), n](void*) {
      if (auto backlog = self.lock()) backlog->release(n);
    });
  }
  // On the connection's strand, after a frame was read: false when reading must wait for resume.
  bool roomToRead() {
    if (bytes_ <= bound_) return true;
    paused_ = true;
    // A release that came in before `paused_` was set did not resume: look again.
    return bytes_ < bound_ / 2 && paused_.exchange(false);
  }

 private:
  void release(std::size_t n) {
    if (bytes_ -= n; bytes_ < bound_ / 2 && paused_.exchange(false)) resume_();
  }

  const std::size_t bound_;
  const std::function<void()> resume_;
  std::atomic<std::size_t> bytes_{0};
  std::atomic<bool> paused_{false};
};

// Every operation runs on the stream's strand; Beast allows one read and one write (a close
// counts as a write) at a time, so writes take turns through `queue_`.
template <class NextLayer>
class WebSocketConnection final : public Connection,
                                  public std::enable_shared_from_this<WebSocketConnection<NextLayer>> {
 public:
  template <class... StreamArgs>
  WebSocketConnection(const ConnectionLimits& limits, util::BufferPool<std::string>& buffers, Router router,
                      WebContent web, std::string peer, StreamArgs&&... streamArgs)
      : ws_(std::forward<StreamArgs>(streamArgs)...),
        firstMessageTimer_(ws_.get_executor()),
        deadline_(ws_.get_executor()),
        resumeTimer_(ws_.get_executor()),
        limits_(limits),
        buffers_(buffers),
        router_(std::move(router)),
        web_(web),
        peer_(std::move(peer)) {}

  void start() {
    beast::get_lowest_layer(ws_).expires_after(limits_.handshakeTimeout);
    if constexpr (usesTls) {
      ws_.next_layer().async_handshake(net::ssl::stream_base::server,
                                       [self = this->shared_from_this()](beast::error_code ec) {
                                         if (ec) return self->finish();
                                         self->readUpgradeRequest();
                                       });
    } else {
      readUpgradeRequest();
    }
  }

  void send(Frame frame) override {
    net::post(ws_.get_executor(),
              [self = this->shared_from_this(), frame = std::move(frame)]() mutable { self->enqueue(std::move(frame)); });
  }

  void close() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] { self->beginClose(); });
  }

  void setDeadline(std::chrono::milliseconds delay, std::function<void()> expired) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), delay, expired = std::move(expired)] {
      self->deadline_.expires_after(delay);
      self->deadline_.async_wait([self, expired](beast::error_code ec) {
        if (!ec) expired();
      });
    });
  }

  void cancelDeadline() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] { self->deadline_.cancel(); });
  }

  const std::string& peer() const override { return peer_; }

 private:
  static constexpr bool usesTls = !std::is_same_v<NextLayer, beast::tcp_stream>;

  enum class State {
    handshaking,
    open,
    closing,  // writing what is queued, then the close frame
    closed,
  };

  void readUpgradeRequest() {
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onUpgradeRequest(ec); });
  }

  void onUpgradeRequest(beast::error_code ec) {
    if (ec) return finish();
    if (websocket::is_upgrade(request_)) {
      auto target = request_.target();
      handler_ = router_(std::string_view(target.data(), target.size()), this->shared_from_this());
    } else {
      auto target = request_.target();
      bool reading = request_.method() == http::verb::get || request_.method() == http::verb::head;
      if (web_.updates && reading)
        if (auto file = web_.updates->fileFor(std::string_view(target.data(), target.size()))) return serveFile(*file);
      if (web_.site) return serveStatic();
    }
    if (!handler_) return refuse();

    beast::get_lowest_layer(ws_).expires_never();  // the WebSocket keeps its own timeouts from here on
    ws_.set_option(websocket::stream_base::timeout{limits_.handshakeTimeout, limits_.idleTimeout, true});
    ws_.read_message_max(limits_.maxMessageBytes);
    ws_.auto_fragment(false);  // a message goes out as one frame, in one write
    ws_.async_accept(request_, [self = this->shared_from_this()](beast::error_code acceptError) {
      self->onAccepted(acceptError);
    });
  }

  void refuse() {
    auto response = std::make_shared<http::response<http::empty_body>>(http::status::not_found, request_.version());
    response->keep_alive(false);
    response->prepare_payload();
    http::async_write(ws_.next_layer(), *response,
                      [self = this->shared_from_this(), response](beast::error_code, std::size_t) { self->finish(); });
  }

  // One page request answered from the site; the next is read when the client keeps the connection.
  void serveStatic() {
    auto view = [](beast::string_view v) { return std::string_view(v.data(), v.size()); };
    StaticReply reply = web_.site->answer(view(request_.method_string()), view(request_.target()),
                                      view(request_[http::field::host]), view(request_[http::field::if_none_match]),
                                      usesTls);
    auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status),
                                                                       request_.version());
    for (auto& [name, value] : reply.headers) response->set(name, value);
    response->keep_alive(request_.keep_alive());
    if (reply.status == 200 && request_.method() == http::verb::head) {
      response->content_length(reply.body.size());
    } else {
      response->body().assign(reply.body);
      response->prepare_payload();
    }
    writePage(response);
  }

  // A release from the update folder, read from disk as it is sent; the transfer of a large one
  // gets the time of a download.
  void serveFile(const std::string& path) {
    beast::error_code ec;
    http::file_body::value_type file;
    file.open(path.c_str(), beast::file_mode::scan, ec);
    if (ec) return refuse();
    auto describe = [&](auto& response) {
      response.set(http::field::content_type, std::string(StaticSite::contentType(path)));
      response.set(http::field::cache_control, "no-cache");
      response.set("X-Content-Type-Options", "nosniff");
      response.keep_alive(request_.keep_alive());
    };
    if (request_.method() == http::verb::head) {  // the head without the file
      auto response = std::make_shared<http::response<http::empty_body>>(http::status::ok, request_.version());
      describe(*response);
      response->content_length(file.size());
      return writePage(response);
    }
    auto response = std::make_shared<http::response<http::file_body>>(http::status::ok, request_.version());
    describe(*response);
    response->body() = std::move(file);
    response->prepare_payload();
    beast::get_lowest_layer(ws_).expires_after(limits_.downloadTimeout);
    writePage(response);
  }

  // Sends an answer to a plain request; the next request is read when the client keeps the connection.
  template <class Response>
  void writePage(const std::shared_ptr<Response>& response) {
    http::async_write(ws_.next_layer(), *response,
                      [self = this->shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec || !response->keep_alive()) return self->finish();
                        self->request_ = {};
                        beast::get_lowest_layer(self->ws_).expires_after(self->limits_.handshakeTimeout);
                        self->readUpgradeRequest();
                      });
  }

  void onAccepted(beast::error_code ec) {
    if (ec) return finish();
    state_ = State::open;
    buffer_.clear();
    backlog_ = std::make_shared<Backlog>(limits_.maxBacklogBytes, [weak = this->weak_from_this()] {
      if (auto self = weak.lock()) net::post(self->ws_.get_executor(), [self] { self->resumeTimer_.cancel(); });
    });
    firstMessageTimer_.expires_after(limits_.firstMessageTimeout);
    firstMessageTimer_.async_wait([self = this->shared_from_this()](beast::error_code timerError) {
      if (timerError || self->gotMessage_) return;
      util::logf("{}: nenhuma mensagem no prazo, conexão encerrada", self->peer_);
      self->abort();
    });
    readNext();
  }

  void readNext() {
    if (state_ == State::closed) return;
    incoming_.reset(buffers_.take());
    ws_.async_read(incoming_,
                   [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec == websocket::error::message_too_big)
      util::logf("{}: mensagem acima de {} bytes, conexão encerrada", peer_, limits_.maxMessageBytes);
    if (ec) return finish();
    gotMessage_ = true;
    firstMessageTimer_.cancel();
    if (!ws_.got_binary() && incoming_.size() > limits_.maxTextBytes) {
      util::logf("{}: texto acima de {} bytes, conexão encerrada", peer_, limits_.maxTextBytes);
      return finish();
    }
    std::size_t size = incoming_.size();
    Frame frame{ws_.got_binary(), incoming_.take(), backlog_->claim(size)};
    if (state_ == State::open) handler_->onFrame(std::move(frame));
    if (backlog_->roomToRead()) return readNext();
    // Waits for the backlog to drain; the pending wait also keeps this connection alive.
    resumeTimer_.expires_at(net::steady_timer::time_point::max());
    resumeTimer_.async_wait([self = this->shared_from_this()](beast::error_code) { self->readNext(); });
  }

  void enqueue(Frame frame) {
    if (state_ != State::open) return;
    if (frame.data.size() > limits_.maxPendingBytes - pendingBytes_) {
      util::logf("{}: mais de {} bytes à espera de envio, conexão encerrada", peer_, limits_.maxPendingBytes);
      return abort();
    }
    pendingBytes_ += frame.data.size();
    queue_.push_back(std::move(frame));
    writeNext();
  }

  void beginClose() {
    if (state_ != State::open) return;
    state_ = State::closing;
    writeNext();
  }

  void writeNext() {
    if (writing_ || state_ == State::closed) return;
    if (!queue_.empty()) {
      writing_ = true;
      ws_.binary(queue_.front().binary);
      ws_.async_write(net::buffer(queue_.front().data),
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onWritten(ec); });
    } else if (state_ == State::closing) {
      writing_ = true;  // for good: nothing is written after the close frame
      ws_.async_close(websocket::close_code::normal, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) self->abort();
      });
    }
  }

  void onWritten(beast::error_code ec) {
    writing_ = false;
    pendingBytes_ -= queue_.front().data.size();
    buffers_.give(std::move(queue_.front().data));
    queue_.pop_front();
    if (ec) return abort();
    writeNext();
  }

  // Drops the connection at once; the pending read then ends in finish().
  void abort() {
    state_ = State::closed;
    beast::get_lowest_layer(ws_).close();
  }

  void finish() {
    abort();
    firstMessageTimer_.cancel();
    deadline_.cancel();
    resumeTimer_.cancel();
    if (auto handler = std::exchange(handler_, nullptr)) handler->onClosed();
  }

  websocket::stream<NextLayer> ws_;
  net::steady_timer firstMessageTimer_;
  net::steady_timer deadline_;  // set by the session
  net::steady_timer resumeTimer_;  // waited on while the backlog is full
  const ConnectionLimits limits_;
  util::BufferPool<std::string>& buffers_;
  const Router router_;
  const WebContent web_;
  const std::string peer_;

  beast::flat_buffer buffer_;  // the upgrade request
  ::net::MessageBuffer incoming_;  // the message being read, handed on as it is
  http::request<http::empty_body> request_;
  std::shared_ptr<ConnectionHandler> handler_;
  std::shared_ptr<Backlog> backlog_;  // from the WebSocket handshake on
  State state_ = State::handshaking;
  bool gotMessage_ = false;

  std::deque<Frame> queue_;
  std::size_t pendingBytes_ = 0;  // bytes in `queue_`, including the frame being written
  bool writing_ = false;
};

std::string peerText(const net::ip::tcp::socket& socket) {
  beast::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  return ec ? "?" : endpointText(remote);
}

}  // namespace

void serveConnection(net::ip::tcp::socket socket, net::ssl::context* tls, const ConnectionLimits& limits,
                     util::BufferPool<std::string>& buffers, Router router, WebContent web) {
  std::string peer = peerText(socket);
  beast::error_code ignored;
  socket.set_option(net::ip::tcp::no_delay(true), ignored);  // small messages such as acknowledgements go out at once
  if (tls) {
    std::make_shared<WebSocketConnection<beast::ssl_stream<beast::tcp_stream>>>(
        limits, buffers, std::move(router), web, std::move(peer), std::move(socket), *tls)
        ->start();
  } else {
    std::make_shared<WebSocketConnection<beast::tcp_stream>>(limits, buffers, std::move(router), web,
                                                             std::move(peer), std::move(socket))
        ->start();
  }
}

}  // namespace relay
