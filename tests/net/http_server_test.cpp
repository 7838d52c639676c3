// The panel's HTTP server on its own, over real loopback sockets, with handlers made per test.
#include "net/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/http_client.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HttpClient;
using testing_support::rawRequest;

struct Served {
  boost::asio::io_context io;
  std::unique_ptr<net::HttpServer> server;
  std::thread serving;
  util::Error served;  // what serve() returned, once `serving` has ended
  unsigned short port = 0;

  explicit Served(net::HttpHandler handler, net::HttpLimits limits = {}, net::ThreadStarter startThread = {}) {
    // Port 0 lets the system pick a free port, and this acceptor constructor opens, binds and
    // listens at once, so a client that connects before serve() starts accepting waits in the
    // backlog.
    boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = listener.local_endpoint().port();
    server = std::make_unique<net::HttpServer>(std::move(handler), limits, std::move(startThread));
    // The lambda captures this, so a Served must never move. `served` is written only on this
    // thread and read in stop() after the join, which orders the two accesses.
    serving = std::thread([this, l = std::move(listener)]() mutable { served = server->serve(std::move(l)); });
  }
  // A zero grace makes a request still running at the end of a test lose its connection instead of
  // holding the destructor. If stop() already ran, the joinable check skips a second join.
  ~Served() { stop(0ms); }
  // Shuts the server down; what serve() returned.
  util::Error stop(std::chrono::milliseconds grace) {
    server->shutdown(grace);
    if (serving.joinable()) serving.join();
    return served;
  }
  // Every request carries a Host header, which HTTP/1.1 requires; no handler here looks at its
  // value.
  std::string get(const std::string& target) { return rawRequest("GET", target, {{"Host", "x:1"}}); }
};

// Answers with what it was asked: "<method> <target> <body>".
net::HttpResponse echo(const net::HttpRequest& r) {
  net::HttpResponse res;
  res.set("Content-Type", "text/plain");
  res.body = r.method + " " + r.target + " " + r.body;
  return res;
}

// Each entry of /proc/self/task is one thread of this process on Linux. Counting the entries shows
// whether refused connections cost a thread.
std::size_t threadCount() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
}

TEST(HttpServer, ConnectionsBeyondTheCapGet503AndTheServerStaysUp) {
  net::HttpLimits limits;
  limits.maxConnections = 4;
  Served s(echo, limits);
  // The baseline is taken after the serving thread has started, so only connection threads can add
  // to it.
  const std::size_t threadsBefore = threadCount();
  std::vector<std::unique_ptr<HttpClient>> idle;  // each answered once, then kept open
  // Each connection is answered once and kept open, so all four places stay taken while the
  // refusals below arrive.
  for (std::size_t i = 0; i < limits.maxConnections; ++i) {
    idle.push_back(std::make_unique<HttpClient>(s.port));
    auto reply = idle.back()->call(s.get("/"));
    ASSERT_TRUE(reply && reply->status == 200) << i;
  }
  std::vector<std::unique_ptr<HttpClient>> refused;
  // The refused clients send nothing and only read: the server answers 503 before any request.
  // Twenty of them show that refusals do not pile up or bring the server down.
  for (int i = 0; i < 20; ++i) {
    refused.push_back(std::make_unique<HttpClient>(s.port));
    auto reply = refused.back()->read();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->status, 503);
  }
  // One thread per accepted connection is allowed, and none for the twenty refused.
  EXPECT_LE(threadCount(), threadsBefore + limits.maxConnections);

  idle.pop_back();  // one place frees once its connection has ended
  // The place frees only once the server has seen the close, which happens on its own time, so the
  // new connection is retried until it gets a 200.
  EXPECT_TRUE(testing_support::eventually([&] {
    HttpClient next(s.port);
    auto reply = next.call(s.get("/again"));
    return reply && reply->status == 200;
  }));
}

TEST(HttpServer, AConnectionWhoseThreadCannotStartIsAnswered503) {
  std::atomic<int> starts = 0;
  // The starter throws on its first call only, the way std::thread does when the system cannot
  // make another thread. The first connection must get a 503, and the second, whose thread starts,
  // a normal reply.
  Served s(echo, {}, [&](std::function<void()> body) {
    if (starts++ == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  HttpClient first(s.port);
  auto refused = first.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  HttpClient second(s.port);
  auto reply = second.call(s.get("/"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST(HttpServer, AnswersPipelinedRequestsInOrderOnOneConnection) {
  Served s(echo);
  HttpClient c(s.port);
  // Both requests go out in one send, so the server finds the second already buffered behind the
  // first. The replies must still come back in the order sent.
  ASSERT_TRUE(c.send(s.get("/a?x=1") + rawRequest("POST", "/b", {{"Host", "x:1"}}, "data")));
  auto first = c.read();
  auto second = c.read();
  ASSERT_TRUE(first && second);
  // The trailing space is where the empty GET body goes in the echo.
  EXPECT_EQ(first->body, "GET /a?x=1 ");
  EXPECT_EQ(second->body, "POST /b data");
}

TEST(HttpServer, HeadGetsTheHeadersOfTheFullReplyWithoutItsBody) {
  Served s([](const net::HttpRequest&) {
    net::HttpResponse r;
    r.body = "hello";
    return r;
  });
  HttpClient c(s.port);
  auto head = c.call(rawRequest("HEAD", "/", {{"Host", "x:1"}}));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200u);
  // 5 is the length of "hello", the body the same request would get as a GET.
  EXPECT_EQ(head->header("Content-Length"), "5");
  // A body sent after the HEAD reply would spoil the next reply on the connection.
  auto get = c.call(s.get("/"));
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "hello");
}

TEST(HttpServer, NoContentRepliesCarryNoLengthAndKeepTheConnection) {
  Served s([](const net::HttpRequest& r) {
    net::HttpResponse res;
    res.status = r.target == "/empty" ? 204 : 200;
    res.body = r.target == "/empty" ? "" : "after";
    return res;
  });
  HttpClient c(s.port);
  auto empty = c.call(s.get("/empty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204u);
  // A 204 carries neither body nor length. The next call on the same client shows the connection
  // stayed usable.
  EXPECT_FALSE(empty->has("Content-Length"));
  auto next = c.call(s.get("/next"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "after");
}

TEST(HttpServer, BodiesPastTheServerCapGet413AndTheConnectionEnds) {
  net::HttpLimits limits;
  limits.maxBody = 16;
  struct Case {
    const char* name;
    std::string request;
    unsigned status;
  };
  // The cap is 16 bytes. Exactly 16 passes. A declared length of 17 is refused from the header
  // alone, with no body sent. The chunked case sends a 16-byte chunk (hex 10) and then 1 more
  // byte, so only the running total of 17 crosses the cap.
  const Case cases[] = {
      {"at the cap", rawRequest("POST", "/", {{"Host", "x:1"}}, std::string(16, 'a')), 200},
      {"declared past the cap", rawRequest("POST", "/", {{"Host", "x:1"}, {"Content-Length", "17"}}), 413},
      {"chunked past the cap",
       "POST / HTTP/1.1\r\nHost: x:1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + std::string(16, 'a') +
           "\r\n1\r\nb\r\n0\r\n\r\n",
       413},
  };
  Served s(echo, limits);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(s.port);
    auto reply = client.call(c.request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 413) {
      EXPECT_EQ(reply->body, "Request Entity Too Large\n");
      EXPECT_TRUE(client.closedByServer());
    } else {
      EXPECT_EQ(reply->body, "POST / " + std::string(16, 'a'));
    }
  }
}

TEST(HttpServer, AMalformedRequestGets400AndTheConnectionEnds) {
  Served s(echo);
  HttpClient c(s.port);
  // The header line has no colon after its name, which makes the request malformed.
  auto reply = c.call("GET / HTTP/1.1\r\nHost x:1\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400u);
  EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(c.closedByServer());
}

TEST(HttpServer, AHeaderNotFinishedInTimeDropsTheConnection) {
  net::HttpLimits limits;
  limits.header = 150ms;
  Served s(echo, limits);
  HttpClient slow(s.port);
  // The header is left without its closing blank line, so the server must drop the connection once
  // 150 ms have passed.
  ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nHost: x:1\r\n"));
  EXPECT_TRUE(slow.closedByServer());
  HttpClient silent(s.port);
  EXPECT_TRUE(silent.closedByServer()) << "an idle connection has the same time for its next header";
}

TEST(HttpServer, AClientThatExpectsContinueGetsTheGoAheadBeforeItsBody) {
  Served s(echo);
  HttpClient c(s.port);
  ASSERT_TRUE(c.send("POST /up HTTP/1.1\r\nHost: x:1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  // readSome(25) takes exactly the 25 bytes of the interim status line and its blank line, leaving
  // the final reply for read().
  EXPECT_EQ(c.readSome(25), "HTTP/1.1 100 Continue\r\n\r\n");
  // The body goes out only after the go-ahead.
  ASSERT_TRUE(c.send("body"));
  auto reply = c.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /up body");
}

// A handler that holds /slow until the test lets it go.
struct Gate {
  std::promise<void> entered;
  std::promise<void> release;
  // This initializer reads `release`, which works only because `release` is declared before
  // `released`. The shared future lets every copy of the handler wait on the same release.
  std::shared_future<void> released{release.get_future().share()};
  net::HttpHandler handler() {
    return [this](const net::HttpRequest& r) {
      if (r.target == "/slow") {
        // set_value throws if /slow arrives twice; each test sends it once.
        entered.set_value();
        released.wait();
      }
      return echo(r);
    };
  }
};

TEST(HttpServer, ShutdownClosesIdleConnectionsAndLetsARequestInProgressFinish) {
  Gate gate;
  auto entered = gate.entered.get_future();
  Served s(gate.handler());
  HttpClient idle(s.port);
  ASSERT_TRUE(idle.call(s.get("/fast")));  // accepted, answered, now waiting for its next request
  HttpClient busy(s.port);
  ASSERT_TRUE(busy.send(s.get("/slow")));
  // The handler now holds /slow, so the shutdown below starts with exactly one request in
  // progress.
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);

  // stop() runs on its own thread because it blocks until the held request finishes or the grace
  // ends.
  auto done = std::async(std::launch::async, [&] { return s.stop(3s); });
  EXPECT_TRUE(idle.closedByServer());
  // A zero wait checks the state without blocking.
  EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout) << "the request in progress holds the shutdown";
  gate.release.set_value();
  auto reply = busy.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "GET /slow ");
  // The reply given during shutdown says the connection will not take another request.
  EXPECT_EQ(reply->header("Connection"), "close");
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  util::Error served = done.get();
  EXPECT_FALSE(served) << served.text();
  EXPECT_FALSE(HttpClient(s.port).connected()) << "the listener is closed";
}

TEST(HttpServer, ARequestThatOutlastsTheGraceLosesItsConnection) {
  Gate gate;
  auto entered = gate.entered.get_future();
  Served s(gate.handler());
  HttpClient busy(s.port);
  ASSERT_TRUE(busy.send(s.get("/slow")));
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
  auto done = std::async(std::launch::async, [&] { return s.stop(0ms); });
  std::this_thread::sleep_for(100ms);  // the zero grace has certainly passed
  gate.release.set_value();
  // Once the zero grace has passed the connection is gone, so the reply the handler gives after
  // its release never reaches the client.
  EXPECT_FALSE(busy.read());
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

// The program makes its listener on the server's own executor: taken over without moving its socket.
TEST(HttpServer, ServesAListenerMadeOnItsOwnExecutor) {
  net::HttpServer server(echo);
  boost::asio::ip::tcp::acceptor listener(server.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0});
  const unsigned short port = listener.local_endpoint().port();
  util::Error served;
  std::thread serving([&] { served = server.serve(std::move(listener)); });
  HttpClient client(port);
  auto reply = client.call(rawRequest("GET", "/same", {{"Host", "x:1"}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "GET /same ");
  server.shutdown(0ms);
  serving.join();
  EXPECT_FALSE(served) << served.text();
}

TEST(HttpServer, ServeFailsOnAListenerThatIsNotOpen) {
  boost::asio::io_context io;
  net::HttpServer server(echo);
  // A default-made acceptor is not open. serve() must return an error, which tests true, where
  // success tests false elsewhere.
  EXPECT_TRUE(server.serve(boost::asio::ip::tcp::acceptor(io)));
}

}  // namespace
