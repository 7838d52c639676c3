/*
 * Runs a loopback proxy on a free port for tests that must reach a local server through one. A
 * background thread accepts one client at a time, reads its header block up to the blank line and
 * records it without that line. It takes the port from the request target, answers 200 or 502, and
 * then copies bytes both ways until both directions end. Only then does it accept the next client.
 */
#pragma once
// An HTTP CONNECT proxy on 127.0.0.1 for one tunnel at a time: it records each request line and
// header block, sends every tunnel to 127.0.0.1 at the requested port, and pipes bytes both ways.
#include <boost/asio.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class ConnectProxy {
 public:
  ConnectProxy() {
    acceptor_.open(tcp::v4());
    // Port 0 lets the system pick a free port, which url() then reports.
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~ConnectProxy() {
    stopping_ = true;
    // serve() is blocked in accept, so one throwaway connection wakes it. It then sees stopping_
    // and returns, and join can finish.
    tcp::socket wake(io_);
    boost::system::error_code ignored;
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::vector<std::string> requests() {
    std::lock_guard g(m_);
    return requests_;
  }

 private:
  using tcp = boost::asio::ip::tcp;

  void serve() {
    while (!stopping_) {
      tcp::socket client(io_);
      boost::system::error_code ec;
      acceptor_.accept(client, ec);
      if (ec || stopping_) return;
      std::string head;
      boost::asio::read_until(client, boost::asio::dynamic_buffer(head), "\r\n\r\n", ec);
      if (ec) continue;
      {
        std::lock_guard g(m_);
        requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
      }
      // For "CONNECT host:8443 HTTP/1.1", rfind looks for the last colon before " HTTP/", and the
      // port is the text from there to the next space, "8443".
      auto space = head.find(' '), colon = head.rfind(':', head.find(" HTTP/"));
      std::string port = head.substr(colon + 1, head.find(' ', colon) - colon - 1);
      tcp::socket upstream(io_);
      upstream.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))}, ec);
      // Both a failed upstream connect and any method other than CONNECT get 502. The client
      // socket is closed when the loop body ends.
      if (ec || head.substr(0, space) != "CONNECT") {
        boost::asio::write(client, boost::asio::buffer(std::string("HTTP/1.1 502 Bad Gateway\r\n\r\n")), ec);
        continue;
      }
      boost::asio::write(client, boost::asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
      // The second thread copies client to upstream while this one copies the other way. Joining
      // waits for both, which is why tunnels are served one at a time.
      std::thread up([&] { pipe(client, upstream); });
      pipe(upstream, client);
      up.join();
    }
  }

  static void pipe(tcp::socket& from, tcp::socket& to) {
    char buf[16384];
    boost::system::error_code ec;
    for (;;) {
      std::size_t n = from.read_some(boost::asio::buffer(buf), ec);
      if (ec) break;
      boost::asio::write(to, boost::asio::buffer(buf, n), ec);
      if (ec) break;
    }
    // Half-closing passes the end of input on, so the reader on the other side also stops and its
    // pipe returns.
    to.shutdown(tcp::socket::shutdown_send, ec);
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::atomic<bool> stopping_{false};
  std::mutex m_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace testing_support
