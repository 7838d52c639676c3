#pragma once
// A relay whose every connection is handled by the test's own script, for what our relay never
// does on purpose (refusing, hanging up, answering late). Plain ws on 127.0.0.1. Declare it
// before the agent that dials it: the agent goes first and its closed connections end the scripts.
#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {

class ScriptedRelay {
 public:
  using Ws = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
  using Script = std::function<void(Ws& ws, int connection)>;

  explicit ScriptedRelay(Script script) : script_(std::move(script)) {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { acceptLoop(); });
  }

  ~ScriptedRelay() {
    stopping_ = true;
    {
      // A blocking accept does not notice the acceptor closing: wake it with one last connection.
      boost::asio::ip::tcp::socket wake(io_);
      boost::system::error_code ignored;
      wake.connect(acceptor_.local_endpoint(), ignored);
      thread_.join();
    }
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // Joined without the lock: a script still recording its first message needs it.
    std::vector<std::thread> handlers;
    {
      std::lock_guard g(m_);
      handlers.swap(handlers_);
    }
    for (auto& t : handlers) t.join();
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  int connections() const { return connections_; }

  // The first text message of every connection, in order.
  std::vector<std::string> firstMessages() {
    std::lock_guard g(m_);
    return first_;
  }

  // Reads one text message and records it as the connection's first.
  std::string readFirst(Ws& ws) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws.read(buffer, ec);
    std::string text = boost::beast::buffers_to_string(buffer.data());
    std::lock_guard g(m_);
    first_.push_back(text);
    return text;
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      auto socket = std::make_shared<boost::asio::ip::tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec || stopping_) return;
      int n = ++connections_;
      std::lock_guard g(m_);
      handlers_.emplace_back([this, socket, n] {
        Ws ws(std::move(*socket));
        boost::system::error_code hec;
        ws.accept(hec);
        if (!hec) script_(ws, n);
      });
    }
  }

  Script script_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex m_;
  std::vector<std::string> first_;
  std::vector<std::thread> handlers_;
  std::thread thread_;
};

}  // namespace testing_support
