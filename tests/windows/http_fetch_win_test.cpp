// The program's downloads on Windows (WinHTTP): against a small HTTPS server of the test whose
// authority the machine trusts for the suite's length, and one whose authority it does not.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <thread>

#include "net/http_fetch.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "windows/certificates.h"
#include "windows/under_wine.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Answers each request with what `respond` makes of its target: a whole HTTP response, or nothing
// to leave the request unanswered until the server goes.
class HttpsServer {
 public:
  HttpsServer(const testing_support::TestCertificates& certs, std::function<std::string(const std::string&)> respond)
      : respond_(std::move(respond)) {
    tls_.use_certificate_chain_file(certs.certFile);
    tls_.use_private_key_file(certs.keyFile, asio::ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpsServer() {
    // The flag is set before the connect: the connect wakes the blocked accept, serve() then sees
    // stopping_ and returns, and join() can finish.
    stopping_ = true;
    tcp::socket wake(io_);
    boost::system::error_code ignored;
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  // By name: Wine's check of the server's name does not look at the certificate's addresses.
  std::string base() const { return "https://localhost:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  void serve() {
    for (;;) {
      // Every stream stays in held_ until the server goes; std::list keeps earlier elements in
      // place as new ones are added, so unanswered connections stay open.
      auto& stream = held_.emplace_back(io_, tls_);
      boost::system::error_code ec;
      acceptor_.accept(stream.next_layer(), ec);
      if (ec || stopping_) return;
      stream.handshake(asio::ssl::stream_base::server, ec);
      // A failed handshake or read drops only that connection; the loop goes on to the next.
      if (ec) continue;
      std::string head;
      asio::read_until(stream, asio::dynamic_buffer(head), "\r\n\r\n", ec);
      if (ec) continue;
      // The target is what lies between the request line's first two spaces: "GET /large HTTP/1.1"
      // gives "/large".
      const std::size_t start = head.find(' ') + 1;
      std::string response = respond_(head.substr(start, head.find(' ', start) - start));
      if (response.empty()) continue;  // held open, unanswered
      asio::write(stream, asio::buffer(response), ec);
      // The response already says Connection: close; the TLS shutdown ends it from this side too.
      stream.shutdown(ec);
    }
  }

  std::function<std::string(const std::string&)> respond_;
  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  std::list<asio::ssl::stream<tcp::socket>> held_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

// The reason phrase is a fixed "X"; Content-Length tells the client where the body ends.
std::string response(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string site(const std::string& target) {
  if (target == "/linux.json") return response(200, "{\"version\":\"1\"}");
  if (target == "/large") return response(200, std::string(100000, 'b'));
  // An empty response makes serve() hold the connection open without answering.
  if (target == "/silent") return "";
  return response(404, "no");
}

struct Fetched {
  std::string status;  // the code, or "error: …"
  std::string body;
};

// Collects every piece; the callback returns true to keep going. With stopped, the stop is
// requested before the call starts. The status is the code as text or "error: " and the error's
// text.
Fetched fetch(const std::string& url, std::chrono::milliseconds limit = 10s, std::size_t max = 1 << 20,
              bool stopped = false) {
  std::stop_source stop;
  if (stopped) stop.request_stop();
  std::string body;
  auto status = net::httpFetch().get(url, limit, max, [&](std::span<const char> piece) {
    body.append(piece.data(), piece.size());
    return true;
  }, stop.get_token());
  return {status ? std::to_string(*status) : "error: " + status.error().text(), body};
}

// One authority for the whole suite: the process keeps the trusted ones it read at its first chain.
struct WinHttpFetch : ::testing::Test {
  // Made once on the heap so they outlive every test; the root comes after certs because it reads
  // caFile.
  static void SetUpTestSuite() {
    dir = new testing_support::TempDir;
    certs = new testing_support::TestCertificates(testing_support::makeTestCertificates(dir->path()));
    root = new testing_support::TrustedRoot(certs->caFile);
  }
  static void TearDownTestSuite() {
    // Reverse order: the authority leaves the store before its files and folder are deleted.
    delete root;
    delete certs;
    delete dir;
  }
  // A test fails at once when the authority could not be added, instead of failing later as an
  // untrusted server.
  void SetUp() override { ASSERT_TRUE(root->added()); }

  static inline testing_support::TempDir* dir;
  static inline testing_support::TestCertificates* certs;
  static inline testing_support::TrustedRoot* root;
  // Each test gets its own server, signed by the suite's one authority.
  HttpsServer server{*certs, site};
};

TEST_F(WinHttpFetch, StatusAndBodyOfATrustedServer) {
  Fetched got = fetch(server.base() + "/linux.json");
  EXPECT_EQ(got.status, "200");
  EXPECT_EQ(got.body, "{\"version\":\"1\"}");
  EXPECT_EQ(fetch(server.base() + "/missing").status, "404");
}

TEST_F(WinHttpFetch, TheBodyIsCutAtItsBound) {
  // The bound of 16385 over a 100000-byte body keeps exactly 16385 bytes while the status stays
  // 200.
  Fetched got = fetch(server.base() + "/large", 10s, 16385);
  EXPECT_EQ(got.status, "200");
  EXPECT_EQ(got.body.size(), 16385u);
}

TEST_F(WinHttpFetch, AServerThatNeverAnswersEndsAtTheLimit) {
  if (testing_support::underWine())
    GTEST_SKIP() << "Wine's WinHTTP waits for an answer past its time-outs: needs real Windows";
  auto began = std::chrono::steady_clock::now();
  Fetched got = fetch(server.base() + "/silent", 1s);
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(got.status.starts_with("error: ")) << got.status;
  // The lower bound, a little under the 1s limit, shows it really waited; the upper bound shows
  // the limit ended it, well before the default 10s.
  EXPECT_GE(took, 900ms) << "it did not wait for the answer: " << got.status;
  EXPECT_LT(took, 8s);
}

TEST_F(WinHttpFetch, UntrustedServersPlainHttpAndAStopAreErrors) {
  testing_support::TempDir otherDir;
  // A fresh set of certificates whose authority was never added to the machine's store.
  HttpsServer stranger(testing_support::makeTestCertificates(otherDir.path()), site);
  EXPECT_TRUE(fetch(stranger.base() + "/linux.json").status.starts_with("error: ")) << "an authority nobody trusts";
  // Plain HTTP to port 1 on loopback must be an error.
  EXPECT_TRUE(fetch("http://127.0.0.1:1/linux.json").status.starts_with("error: "));
  // A stop asked for before the fetch starts is an error even though this server would answer.
  EXPECT_TRUE(fetch(server.base() + "/large", 10s, 1 << 20, true).status.starts_with("error: "));
}

}  // namespace
