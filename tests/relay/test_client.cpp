/*
 * Opens one WebSocket, plain or over TLS, and drives each send and read to completion on a private
 * io_context. Impl holds one of the two stream kinds, and withStream calls a generic lambda on
 * whichever is set. run starts one asynchronous operation and runs the context for at most
 * waitLimit, closing the socket on expiry so a call returns instead of blocking. One flat_buffer
 * serves every read, and connect hands out a client only after TCP, TLS when asked and the
 * WebSocket handshake all succeeded.
 */
#include "test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

namespace relay_test {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace ssl = net::ssl;
namespace websocket = beast::websocket;
using net::ip::tcp;

struct TestClient::Impl {
  net::io_context io;
  ssl::context tls{ssl::context::tls_client};
  // connect sets exactly one of plain and secure, chosen by the URL scheme.
  std::unique_ptr<websocket::stream<beast::tcp_stream>> plain;
  std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> secure;
  beast::flat_buffer buffer;

  template <class F>
  decltype(auto) withStream(F f) {
    // Both branches of the conditional must yield the same type, which is why callers pass generic
    // lambdas that compile for either stream.
    return plain ? f(*plain) : f(*secure);
  }

  tcp::socket& socket() {
    return withStream([](auto& ws) -> tcp::socket& { return beast::get_lowest_layer(ws).socket(); });
  }

  // Runs one asynchronous operation to its end, or gives up on the connection after waitLimit.
  template <class Start>
  beast::error_code run(Start start) {
    std::optional<beast::error_code> result;
    // The handler accepts any extra arguments, such as byte counts or the chosen endpoint, and
    // keeps only the error code.
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    // restart is needed because an earlier run_for left the context stopped.
    io.restart();
    io.run_for(waitLimit);
    if (result) return *result;
    beast::error_code ignored;
    // Closing the socket cancels the pending operation, whose handler still writes to result, so
    // the context must run until that handler has finished before result goes out of scope.
    socket().close(ignored);
    io.restart();
    io.run();  // lets the cancelled operation finish
    return beast::error::timeout;
  }

  beast::error_code open(const std::string& host, const std::string& port, const std::string& path) {
    tcp::resolver resolver(io);
    beast::error_code ec;
    auto endpoints = resolver.resolve(host, port, ec);
    if (ec) return ec;
    ec = run([&](auto done) { net::async_connect(socket(), endpoints, done); });
    if (ec) return ec;
    if (secure) {
      secure->next_layer().set_verify_callback(ssl::host_name_verification(host));
      ec = run([&](auto done) { secure->next_layer().async_handshake(ssl::stream_base::client, done); });
      if (ec) return ec;
    }
    return withStream([&](auto& ws) {
      // 64 << 20 is 64 MiB, the largest message a read will accept.
      ws.read_message_max(64 << 20);
      return run([&](auto done) { ws.async_handshake(host + ":" + port, path, done); });
    });
  }
};

std::unique_ptr<TestClient> TestClient::connect(const std::string& url, const std::string& path,
                                                const std::string& caFile) {
  auto impl = std::make_unique<Impl>();
  std::size_t schemeEnd = url.find("://");
  std::size_t portStart = url.rfind(':');
  if (schemeEnd == std::string::npos || portStart <= schemeEnd) return nullptr;
  std::string scheme = url.substr(0, schemeEnd);
  std::string host = url.substr(schemeEnd + 3, portStart - schemeEnd - 3);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  std::string port = url.substr(portStart + 1);

  if (scheme == "wss") {
    impl->tls.set_verify_mode(ssl::verify_peer);
    boost::system::error_code ec;
    // With the default empty caFile this load fails, so wss always needs a CA file.
    impl->tls.load_verify_file(caFile, ec);
    if (ec) return nullptr;
    impl->secure = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(impl->io, impl->tls);
  } else {
    impl->plain = std::make_unique<websocket::stream<beast::tcp_stream>>(impl->io);
  }
  // open returns an error code, which is true on failure.
  if (impl->open(host, port, path)) return nullptr;
  return std::unique_ptr<TestClient>(new TestClient(std::move(impl)));
}

TestClient::TestClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TestClient::~TestClient() = default;

bool TestClient::sendText(const std::string& text) {
  // run returns an error code; negating it turns success into true.
  return !impl_->withStream([&](auto& ws) {
    ws.text(true);
    return impl_->run([&](auto done) { ws.async_write(net::buffer(text), done); });
  });
}

bool TestClient::sendBinary(const std::string& data) {
  return !impl_->withStream([&](auto& ws) {
    ws.binary(true);
    return impl_->run([&](auto done) { ws.async_write(net::buffer(data), done); });
  });
}

std::optional<relay::Frame> TestClient::read() {
  return impl_->withStream([&](auto& ws) -> std::optional<relay::Frame> {
    // The buffer is cleared first because async_read appends; each read then holds one whole
    // message.
    impl_->buffer.clear();
    if (impl_->run([&](auto done) { ws.async_read(impl_->buffer, done); })) return std::nullopt;
    return relay::Frame{ws.got_binary(), beast::buffers_to_string(impl_->buffer.data())};
  });
}

std::optional<wire::Message> TestClient::readMessage() {
  auto frame = read();
  // A binary frame is not a control message, so it gives nothing without being parsed.
  if (!frame || frame->binary) return std::nullopt;
  return wire::Unmarshal(frame->data);
}

bool TestClient::waitClosed() {
  return impl_->withStream([&](auto& ws) {
    impl_->buffer.clear();
    beast::error_code ec = impl_->run([&](auto done) { ws.async_read(impl_->buffer, done); });
    // A timeout means the connection stayed open, and a message that arrived gives no error; both
    // give false, while a close or any other error gives true.
    return ec && ec != beast::error::timeout;
  });
}

}  // namespace relay_test
