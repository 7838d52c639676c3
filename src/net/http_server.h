#pragma once
// A small HTTP/1.1 server for the agent's local panel: one thread per connection, one handler call
// per request, whole bodies read before the handler runs, and a shutdown that lets requests in
// progress finish. HEAD replies carry the headers (and Content-Length) of the handler's reply
// without its body.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "util/error.h"

namespace net {

struct HttpRequest {
  std::string method;  // as sent: "GET", "POST", …
  std::string target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string_view path() const;  // the target without its query
  // The first header of that name (letters in any case); empty when there is none.
  std::string header(std::string_view name) const;
};

struct HttpResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool closeConnection = false;     // no further request on this connection
  std::function<void()> afterWrite;  // runs once the reply has been written, or failed to be

  // Sets the header `name`, replacing any earlier value.
  void set(std::string_view name, std::string value);
};

// A refusal or short answer: `text` and a newline as plain UTF-8 text, never sniffed as anything else.
HttpResponse plainText(unsigned status, std::string_view text);

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpLimits {
  std::chrono::milliseconds header{5000};  // to read a request's header, counted from the end of the last reply
  std::chrono::milliseconds body{30000};   // to read its body
  std::chrono::milliseconds write{10000};  // to write a reply
  std::size_t maxBody = 1 << 20;            // larger bodies get 413 and the connection is closed
  // Connections served at once, each on a thread: one more gets 503 and is closed, so any local
  // program opening connections cannot exhaust the agent's threads.
  std::size_t maxConnections = 32;
};

// Starts a connection's thread; tests replace it to make a start fail.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler, HttpLimits limits = {}, ThreadStarter startThread = {});
  ~HttpServer();  // shuts down without grace if nobody did; serve() must have returned
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Accepts connections on `listener`, already open and listening, until shutdown(). Returns
  // nothing after a shutdown, the error when accepting fails for good.
  util::Error serve(boost::asio::ip::tcp::acceptor listener);

  // What a listener for serve() is best made on: one made elsewhere has to move its socket over,
  // which Windows before 8.1 and Wine refuse.
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Stops accepting and closes idle connections at once; requests in progress get up to `grace`
  // to finish, then their connections are closed too. Returns once every connection has ended.
  void shutdown(std::chrono::milliseconds grace);

 private:
  struct Connection;
  void accept();
  void start(std::shared_ptr<Connection> c);
  void run(Connection& c);
  bool handleOne(Connection& c);  // false when the connection is to end
  void refuseBusy(Connection& c);

  const HttpHandler handler_;
  const HttpLimits limits_;
  const ThreadStarter startThread_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  boost::asio::steady_timer acceptRetry_{io_};
  util::Error failure_;

  std::mutex mu_;
  std::condition_variable ended_;
  bool closing_ = false;
  std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace net
