/*
 * Tests the outbox that sits between the agent and one WebSocket connection. Relay text goes
 * plain, urgent messages are sealed and enqueued at once, and bulk batches are sealed but wait
 * while the bytes still in flight reach a limit. HeldConnection records every enqueued write and
 * keeps its completion callback, so the test decides when bytes leave flight and whether a write
 * fails. Rig builds both ends of one sealed channel: the outbox seals with the agent side, and
 * open() unseals with the viewer side in connection order to check kinds, payloads and counters.
 */
#include "agent/outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "secure/cpace.h"
#include "support/eventually.h"
#include "util/bytes.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

// A connection whose writes end when the test says: it records every message handed to it and
// keeps its `written` callback until the test completes that write.
class HeldConnection final : public net::WsConnection {
 public:
  struct Write {
    bool binary;
    util::Bytes data;
    std::chrono::milliseconds timeout;
  };

  // Only the enqueue overloads are meant to be used by the outbox. Direct reads and writes return
  // errors, so a stray call shows up as a failed send.
  util::Error read(net::WsMessage&, std::chrono::milliseconds) override { return util::Error("not read here"); }
  util::Error write(bool, std::string_view, std::chrono::milliseconds) override {
    return util::Error("the outbox only enqueues");
  }
  void enqueue(bool binary, util::Bytes data, std::chrono::milliseconds timeout,
               std::function<void(const util::Error&)> written) override {
    std::lock_guard g(m_);
    writes_.push_back({binary, std::move(data), timeout});
    pending_.push_back(std::move(written));
  }
  void enqueue(bool binary, util::Bytes data, std::chrono::milliseconds timeout,
               std::function<void(const util::Error&, util::Bytes)> written) override {
    // Adapts the callback that also takes bytes by passing it an empty buffer, so both overloads
    // share one record of writes and callbacks.
    enqueue(binary, std::move(data), timeout, [written = std::move(written)](const util::Error& e) { written(e, {}); });
  }
  void close() override { closed = true; }

  // Ends write `i` the way the connection's thread would.
  void complete(std::size_t i, const util::Error& e = {}) {
    std::function<void(const util::Error&)> written;
    {
      std::lock_guard g(m_);
      // The slot is left null, so completing the same write twice trips the assertion below
      // instead of calling the callback again.
      written = std::exchange(pending_.at(i), nullptr);
    }
    ASSERT_TRUE(written) << "write " << i << " was completed before";
    // The callback runs outside the lock, as it would on the connection's thread. The outbox may
    // then enqueue a waiting batch, which takes the lock again.
    written(e);
  }
  std::vector<Write> writes() {
    std::lock_guard g(m_);
    return writes_;
  }
  std::size_t count() { return writes().size(); }

  std::atomic<bool> closed{false};

 private:
  std::mutex m_;
  std::vector<Write> writes_;
  std::vector<std::function<void(const util::Error&)>> pending_;
};

// Both ends of one sealed channel, from one key exchange.
secure::Keys exchange() {
  util::Bytes sid = secure::NewSID();
  auto agent = secure::NewParty("123456789012", "24681357", sid);
  auto viewer = secure::NewParty("123456789012", "24681357", sid);
  // Both parties come from the same inputs and session id, so the keys from the agent's Finish
  // give matching agent and viewer channels.
  return *agent.Finish(viewer.Y(), agent.Y(), viewer.Y());
}

struct Rig {
  secure::Keys keys = exchange();
  secure::Channel agent = keys.AgentChannel();
  secure::Channel viewer = keys.ViewerChannel();
  std::shared_ptr<HeldConnection> conn = std::make_shared<HeldConnection>();
  brevanta::Outbox out;

  explicit Rig(std::size_t bulkLimit = brevanta::bulkInFlight) : out(conn, bulkLimit) {}

  util::Error urgent(const std::string& text) { return out.sendUrgent(agent, secure::KindJSON, util::toBytes(text)); }
  util::Error bulk(const std::string& text, std::stop_token stop = {}) {
    util::Bytes bytes = util::toBytes(text);
    brevanta::SealedPart part{secure::KindFrame, bytes};
    return out.sendBulk(agent, std::span(&part, 1), stop);
  }
  // A bulk send on a thread of its own: its result once it returns.
  std::future<util::Error> bulkLater(const std::string& text, std::stop_token stop = {}) {
    // The future comes from std::async, so if a test never calls get(), its destructor still waits
    // for the send to return.
    return std::async(std::launch::async, [this, text, stop] { return bulk(text, stop); });
  }
  // Opens write `i` as the viewer would; the writes must be opened in order.
  std::string open(std::size_t i) {
    auto w = conn->writes().at(i);
    EXPECT_TRUE(w.binary);
    auto o = viewer.Open(w.data);
    // A refused open is returned as text rather than failed at once, so a test can report which
    // write broke the counter sequence.
    if (!o) return "(refused: " + o.error().text() + ")";
    return std::to_string(o->kind) + " " + std::string(o->payload.begin(), o->payload.end());
  }
};

// A bulk send that must stay waiting: nothing reaches the connection for a short while.
bool staysWaiting(HeldConnection& conn, std::size_t count) {
  // Gives the producer 50 ms to push anything beyond `count` writes. It returns true only if
  // nothing new arrived.
  return !eventually([&] { return conn.count() > count; }, 50ms);
}

std::string payloadOfSize(std::size_t n) { return std::string(n, 'x'); }

TEST(Outbox, RelayTextGoesPlainAndViewerMessagesSealed) {
  Rig r;
  ASSERT_FALSE(r.out.sendText(R"({"type":"ping"})"));
  ASSERT_FALSE(r.urgent(R"({"type":"chat"})"));
  ASSERT_FALSE(r.bulk("jpeg"));
  auto writes = r.conn->writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_FALSE(writes[0].binary);
  EXPECT_EQ(writes[0].data, util::toBytes(R"({"type":"ping"})"));
  EXPECT_EQ(r.open(1), R"(1 {"type":"chat"})");
  EXPECT_EQ(r.open(2), "2 jpeg");
  for (const auto& w : writes) EXPECT_EQ(w.timeout, brevanta::writeTimeout);
}

TEST(Outbox, UrgentMessagesGoAtOnceWhileBulkWaitsForRoom) {
  Rig r(100);
  // Nothing is in flight yet, so this send is not held even though it alone goes over the limit of
  // 100. It then blocks the next bulk send.
  ASSERT_FALSE(r.bulk(payloadOfSize(100)));  // 125 bytes in flight: over the limit
  auto waiting = r.bulkLater("second frame");
  ASSERT_TRUE(staysWaiting(*r.conn, 1));
  ASSERT_FALSE(r.urgent("ack")) << "urgent messages never wait for room";
  ASSERT_FALSE(r.out.sendText("relay"));
  EXPECT_EQ(r.conn->count(), 3u);

  // Freeing write 0's 125 bytes leaves only the small ack and relay writes in flight. That is
  // under 100, so the waiting frame is enqueued as write 3.
  r.conn->complete(0);
  EXPECT_FALSE(waiting.get());
  ASSERT_EQ(r.conn->count(), 4u);
  EXPECT_EQ(r.open(0), "2 " + payloadOfSize(100));
  EXPECT_EQ(r.open(1), "1 ack");
  // Write 2 is plain relay text with no counter. The viewer therefore sees sealed counters 0, 1
  // and 2 at writes 0, 1 and 3, in the order they reached the connection.
  EXPECT_EQ(r.open(3), "2 second frame") << "the counters follow the order of the connection";
}

TEST(Outbox, BulkWaitsWhileTheBytesInFlightReachTheLimit) {
  struct Case {
    const char* name;
    std::size_t limit;
    bool firstUrgent;  // what is in flight: 100 payload bytes, 125 on the wire
    bool waits;
  };
  // With 125 bytes in flight, a limit of 126 lets the next batch go, while 125 holds it. A bulk
  // send therefore waits while in-flight bytes are greater than or equal to the limit.
  const Case cases[] = {
      {"one byte under the limit", 126, false, false},
      {"at the limit", 125, false, true},
      {"urgent bytes count too", 125, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(c.limit);
    ASSERT_FALSE(c.firstUrgent ? r.urgent(payloadOfSize(100)) : r.bulk(payloadOfSize(100)));
    auto second = r.bulkLater("next");
    if (c.waits) {
      ASSERT_TRUE(staysWaiting(*r.conn, 1));
      // Completing the first write lets the held send finish, so get() below does not block.
      r.conn->complete(0);
    }
    EXPECT_FALSE(second.get());
    EXPECT_EQ(r.conn->count(), 2u);
  }
}

TEST(Outbox, ABatchGoesWholeEvenPastTheLimit) {
  // A limit of 1 with nothing in flight: both parts are enqueued back to back, even though the
  // first one already fills the limit.
  Rig r(1);
  util::Bytes screen = util::toBytes(R"({"type":"screen"})"), frame = util::toBytes("jpeg");
  const brevanta::SealedPart parts[] = {{secure::KindJSON, screen}, {secure::KindFrame, frame}};
  ASSERT_FALSE(r.out.sendBulk(r.agent, parts, {}));
  ASSERT_EQ(r.conn->count(), 2u);
  EXPECT_EQ(r.open(0), R"(1 {"type":"screen"})");
  EXPECT_EQ(r.open(1), "2 jpeg");
}

TEST(Outbox, SealedCountersFollowTheConnectionOrderUnderConcurrentSenders) {
  Rig r;
  constexpr int perSender = 200;
  {
    // The jthreads join when this block ends, so every send has returned before the writes are
    // counted.
    std::vector<std::jthread> senders;
    for (int who = 0; who < 4; ++who)
      senders.emplace_back([&r, who] {
        for (int i = 0; i < perSender; ++i) {
          std::string text = std::to_string(who) + ":" + std::to_string(i);
          // Odd senders use the urgent lane and even ones the bulk lane, so the two paths seal
          // concurrently against one counter.
          util::Error e = who % 2 ? r.urgent(text) : r.bulk(text);
          EXPECT_FALSE(e) << e.text();
        }
      });
  }
  ASSERT_EQ(r.conn->count(), 4u * perSender);
  int next[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < 4u * perSender; ++i) {
    std::string opened = r.open(i);
    ASSERT_EQ(opened.find("(refused"), std::string::npos) << "write " << i << ": " << opened;
    // An opened item reads like "2 3:17": the kind is one digit, so the sender is at index 2 and
    // its sequence number starts at index 4.
    int who = opened[2] - '0';
    EXPECT_EQ(opened.substr(4), std::to_string(next[who]++)) << "each sender's messages keep their order";
  }
}

TEST(Outbox, AWaitingBulkProducerIsWokenByEveryEnd) {
  struct Case {
    const char* name;
    std::function<void(Rig&, std::stop_source&)> end;
    std::string error;          // what the waiting producer gets
    bool laterRefused;          // urgent messages after it
    // The connection is closed by the outbox only on close(). A failed write or a stopped producer
    // leaves that to others.
    bool connectionClosed;      // by the outbox itself
  };
  const Case cases[] = {
      {"the write fails", [](Rig& r, std::stop_source&) { r.conn->complete(0, util::Error("escrita expirou")); },
       "desconectado", true, false},
      {"the outbox closes", [](Rig& r, std::stop_source&) { r.out.close(); }, "desconectado", true, true},
      {"the producer is stopped", [](Rig&, std::stop_source& stop) { stop.request_stop(); }, "cancelado", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A limit of 1 makes the second bulk send wait behind "first" until one of the endings wakes
    // it.
    Rig r(1);
    ASSERT_FALSE(r.bulk("first"));
    std::stop_source stop;
    auto waiting = r.bulkLater("second", stop.get_token());
    ASSERT_TRUE(staysWaiting(*r.conn, 1));
    c.end(r, stop);
    EXPECT_EQ(waiting.get().text(), c.error);
    // Whichever ending fires, the woken producer returns without enqueuing its frame.
    EXPECT_EQ(r.conn->count(), 1u) << "the waiting frame never went";
    EXPECT_EQ(static_cast<bool>(r.urgent("after")), c.laterRefused);
    EXPECT_EQ(static_cast<bool>(r.out.sendText("relay")), c.laterRefused);
    EXPECT_EQ(r.conn->closed.load(), c.connectionClosed);
  }
}

TEST(Outbox, AClosedOutboxRefusesEveryLane) {
  Rig r;
  r.out.close();
  EXPECT_EQ(r.out.sendText("relay").text(), "desconectado");
  EXPECT_EQ(r.urgent("chat").text(), "desconectado");
  EXPECT_EQ(r.bulk("frame").text(), "desconectado");
  EXPECT_EQ(r.conn->count(), 0u);
  // The counter is still 0, so a closed outbox refuses before anything is sealed on any lane.
  EXPECT_EQ(r.agent.outCounter(), 0u) << "nothing was sealed";
}

}  // namespace
