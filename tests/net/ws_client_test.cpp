// The WebSocket client's message paths against a plain Beast server on loopback: messages of every
// size arrive whole and in order whichever way they are read or written, and a read ends as the
// connection does.
#include "net/ws_client.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "support/scripted_relay.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ScriptedRelay;

// Around the header's length forms (125/126, 65535/65536), Beast's first read of a message (1536),
// the client's write buffer (64 KiB), a sealed file piece, and as large as the read-ahead bound
// (1 MiB) and beyond.
const std::size_t sizes[] = {0, 1, 125, 126, 1535, 1536, 1537, 65535, 65536, 65537, 262169, 1 << 20, (4 << 20) + 1};

struct Sent {
  bool binary;
  std::string data;
};

// Every message differs from the others; text stays valid UTF-8.
Sent message(std::size_t size, bool binary, std::size_t seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    std::size_t v = seed * 131 + i * 7 + i / 251;
    data[i] = binary ? static_cast<char>(v & 0xFF) : static_cast<char>('a' + v % 26);
  }
  return {binary, std::move(data)};
}

// Each size both ways, twice, then small messages: more messages and more bytes than the client
// reads ahead, so reading stops and starts again on the way.
std::vector<Sent> script() {
  std::vector<Sent> out;
  for (int round = 0; round < 2; ++round)
    for (std::size_t size : sizes)
      for (bool binary : {true, false}) out.push_back(message(size, binary, out.size()));
  for (int i = 0; i < 100; ++i) out.push_back(message(static_cast<std::size_t>(i), i % 2 == 0, out.size()));
  return out;
}

std::shared_ptr<net::WsConnection> dialed(const ScriptedRelay& relay) {
  auto c = net::dial(relay.url() + "/agent", {}, net::DialOptions{5s, 16 << 20});
  EXPECT_TRUE(c) << c.error().text();
  return c ? *c : nullptr;
}

void writeAll(ScriptedRelay::Ws& ws, const std::vector<Sent>& messages) {
  boost::system::error_code ec;
  for (const Sent& m : messages) {
    ws.binary(m.binary);
    ws.write(boost::asio::buffer(m.data), ec);
    if (ec) return;
  }
}

void holdUntilClientCloses(ScriptedRelay::Ws& ws) {
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  ws.read(buffer, ec);
}

TEST(WsClient, MessagesOfEverySizeArriveWholeAndInOrderEitherWayTheyAreRead) {
  const std::vector<Sent> sent = script();
  ScriptedRelay relay([&](ScriptedRelay::Ws& ws, int) {
    writeAll(ws, sent);
    holdUntilClientCloses(ws);
  });
  auto conn = dialed(relay);
  ASSERT_TRUE(conn);

  net::WsMessage kept;  // read into, its buffer going back to the connection each time
  for (std::size_t i = 0; i < sent.size(); ++i) {
    net::WsMessage got;
    if (i % 3 == 2) {
      auto m = conn->read(5s);
      ASSERT_TRUE(m) << i << ": " << m.error().text();
      got = std::move(*m);
    } else {
      ASSERT_FALSE(conn->read(kept, 5s)) << i;
      got = kept;
    }
    EXPECT_EQ(got.binary, sent[i].binary) << i;
    ASSERT_EQ(got.data.size(), sent[i].data.size()) << i;
    EXPECT_TRUE(got.data == sent[i].data) << "message " << i << " of " << sent[i].data.size() << " bytes differs";
  }
}

TEST(WsClient, MessagesThatArrivedBeforeThePeerClosedAreReadFirst) {
  const std::vector<Sent> sent = {message(10, false, 1), message(300000, true, 2), message(0, true, 3)};
  std::promise<void> closed;
  ScriptedRelay relay([&](ScriptedRelay::Ws& ws, int) {
    writeAll(ws, sent);
    boost::system::error_code ec;
    ws.close(boost::beast::websocket::close_code::normal, ec);
    holdUntilClientCloses(ws);  // reads the client's answer to the close
    closed.set_value();
  });
  auto conn = dialed(relay);
  ASSERT_TRUE(conn);
  ASSERT_EQ(closed.get_future().wait_for(5s), std::future_status::ready);

  net::WsMessage got;
  for (const Sent& s : sent) {
    ASSERT_FALSE(conn->read(got, 1s));
    EXPECT_TRUE(got.data == s.data);
  }
  EXPECT_TRUE(conn->read(got, 1s));
}

TEST(WsClient, ReadThatOutlastsItsTimeoutClosesTheConnection) {
  ScriptedRelay relay([](ScriptedRelay::Ws& ws, int) { holdUntilClientCloses(ws); });
  auto conn = dialed(relay);
  ASSERT_TRUE(conn);

  net::WsMessage got;
  EXPECT_TRUE(conn->read(got, 100ms));
  EXPECT_TRUE(conn->read(got, 5s)) << "a read after the timeout did not fail at once";
  EXPECT_TRUE(conn->write(false, "late", 1s));
}

}  // namespace
