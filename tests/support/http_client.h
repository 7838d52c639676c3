#pragma once
// An HTTP/1.1 client for tests over a real loopback socket: requests go out byte for byte as the
// test writes them (any Host, unfinished bodies), replies are parsed with Beast, and every wait is
// bounded.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace testing_support {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  unsigned status = 0;
  HttpHeaders headers;
  std::string body;

  bool has(std::string_view name) const { return find(name) != nullptr; }
  std::string header(std::string_view name) const {
    const auto* h = find(name);
    return h ? h->second : std::string();
  }
  bool hasHeaderStarting(std::string_view prefix) const {
    for (const auto& h : headers)
      if (same(std::string_view(h.first).substr(0, prefix.size()), prefix)) return true;
    return false;
  }

 private:
  static bool same(std::string_view a, std::string_view b) {
    return boost::beast::iequals(boost::beast::string_view(a.data(), a.size()),
                                 boost::beast::string_view(b.data(), b.size()));
  }
  const std::pair<std::string, std::string>* find(std::string_view name) const {
    for (const auto& h : headers)
      if (same(h.first, name)) return &h;
    return nullptr;
  }
};

// The bytes of one request; Content-Length follows the body unless `headers` sets it.
inline std::string rawRequest(std::string_view method, std::string_view target, const HttpHeaders& headers,
                              std::string_view body = {}) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool hasLength = false;
  for (const auto& [name, value] : headers) {
    out += name + ": " + value + "\r\n";
    hasLength = hasLength || boost::beast::iequals(name, "Content-Length");
  }
  if (!hasLength && (!body.empty() || method == "POST"))
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + std::string(body);
}

class HttpClient {
 public:
  explicit HttpClient(unsigned short port, std::chrono::milliseconds limit = std::chrono::seconds(5)) : limit_(limit) {
    stream_.expires_after(limit_);
    connected_ = !run([&](auto done) {
      stream_.async_connect({boost::asio::ip::make_address("127.0.0.1"), port}, done);
    });
  }

  bool connected() const { return connected_; }

  bool send(std::string_view raw) {
    stream_.expires_after(limit_);
    return !run([&](auto done) { boost::asio::async_write(stream_, boost::asio::buffer(raw), done); });
  }

  // The next reply; nothing when the connection ends or the limit passes first. `head`: the
  // reply to a HEAD request, which has no body whatever its Content-Length says.
  std::optional<HttpReply> read(bool head = false) {
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    parser.skip(head);
    parser.body_limit(16 << 20);
    stream_.expires_after(limit_);
    if (run([&](auto done) { boost::beast::http::async_read(stream_, buffer_, parser, done); })) return std::nullopt;
    HttpReply reply;
    reply.status = parser.get().result_int();
    for (const auto& field : parser.get())
      reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    reply.body = parser.get().body();
    return reply;
  }

  // The raw bytes that come next, up to `n` of them (a 100 Continue line, say).
  std::string readSome(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    stream_.expires_after(limit_);
    run([&](auto done) {
      stream_.async_read_some(boost::asio::buffer(out), [&got, done](boost::beast::error_code ec, std::size_t k) {
        got = k;
        done(ec);
      });
    });
    out.resize(got);
    return out;
  }

  std::optional<HttpReply> call(std::string_view raw) {
    if (!send(raw)) return std::nullopt;
    return read(raw.starts_with("HEAD "));
  }

  // True when the server ends the connection within the limit without sending anything more.
  bool closedByServer() {
    if (buffer_.size() > 0) return false;
    char byte;
    stream_.expires_after(limit_);
    auto ec = run([&](auto done) { stream_.async_read_some(boost::asio::buffer(&byte, 1), done); });
    return ec == boost::beast::http::error::end_of_stream || ec == boost::asio::error::eof ||
           ec == boost::asio::error::connection_reset;
  }

 private:
  // Runs one asynchronous operation to its end on this client's own io_context.
  template <class Begin>
  boost::beast::error_code run(Begin begin) {
    boost::beast::error_code result;
    begin([&result](boost::beast::error_code ec, auto&&...) { result = ec; });
    io_.restart();
    io_.run();
    return result;
  }

  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_{io_};
  boost::beast::flat_buffer buffer_;
  std::chrono::milliseconds limit_;
  bool connected_ = false;
};

}  // namespace testing_support
