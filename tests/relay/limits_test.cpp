// The bounds that keep one party from holding the relay's memory or a connection forever.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "relay_fixture.h"

namespace relay_test {
namespace {

using namespace std::chrono_literals;

// Each test sets fields of limits before startRelay, then creates its own agent and viewer.
class RelayLimits : public RelayFixture {};

TEST_F(RelayLimits, MessageAboveTheMaximumEndsTheSendersConnection) {
  // 64 << 10 is 65536 bytes; a message of exactly that size must still pass.
  limits.maxMessageBytes = 64 << 10;
  startRelay();
  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  auto viewer = joinedViewer(*agent);
  ASSERT_TRUE(viewer);

  ASSERT_TRUE(agent->sendBinary(std::string(limits.maxMessageBytes, 'a')));
  auto atLimit = viewer->read();
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(atLimit->data.size(), limits.maxMessageBytes);

  // This message is one byte over the limit. Its send result is not asserted; what counts is that
  // the agent is closed and the viewer is closed too rather than receiving it.
  agent->sendBinary(std::string(limits.maxMessageBytes + 1, 'b'));
  EXPECT_TRUE(agent->waitClosed());
  EXPECT_TRUE(viewer->waitClosed()) << "the oversized message reached the viewer";
}

TEST_F(RelayLimits, AViewerThatReadsSlowlyHoldsBackTheAgentInsteadOfBeingDropped) {
  // 24 chunks of 1 MiB make 24 MiB against a 1 MiB backlog and 4 MiB pending bound, so the relay
  // has to slow the agent instead of queueing it all.
  limits.maxBacklogBytes = 1 << 20;
  limits.maxPendingBytes = 4 << 20;  // far less than is sent: a relay without the backlog bound drops the viewer
  startRelay();
  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  auto viewer = joinedViewer(*agent);
  ASSERT_TRUE(viewer);

  constexpr int chunks = 24;
  // Written on the sender thread and read after join. The && skips the remaining sends once one
  // fails, and the value stays false.
  std::atomic<bool> allSent = true;
  std::thread sender([&] {
    for (int i = 0; i < chunks; ++i) allSent = allSent && agent->sendBinary(std::string(1 << 20, static_cast<char>('a' + i)));
  });
  std::this_thread::sleep_for(300ms);  // the viewer reads nothing meanwhile
  for (int i = 0; i < chunks; ++i) {
    auto got = viewer->read();
    ASSERT_TRUE(got && got->binary) << "the viewer lost its connection at chunk " << i;
    // Chunk i is filled with 'a' + i, so each comparison checks both content and order.
    EXPECT_EQ(got->data, std::string(1 << 20, static_cast<char>('a' + i)));
  }
  sender.join();
  EXPECT_TRUE(allSent);
}

TEST_F(RelayLimits, TextsAboveTheTextBoundEndTheSendersConnectionUnread) {
  limits.maxTextBytes = 1000;
  startRelay();
  // The 1000-byte padding alone reaches maxTextBytes, so the whole message is over it. It is sent
  // as the first message on both the agent and viewer paths.
  const std::string longText = R"({"type":"join","id":")" + agentID + R"(","pad":")" + std::string(1000, 'x') + R"("})";
  for (const char* path : {"/agent", "/viewer"}) {
    auto client = connect(path);
    ASSERT_TRUE(client && client->sendText(longText));
    EXPECT_TRUE(client->waitClosed()) << path;
  }

  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  auto viewer = joinedViewer(*agent);
  ASSERT_TRUE(viewer);
  // Once paired, an over-long text from the viewer also closes it, and the agent is told
  // viewer_left.
  ASSERT_TRUE(viewer->sendText(R"({"type":"pake","pub":")" + std::string(1000, 'A') + R"("})"));
  EXPECT_TRUE(viewer->waitClosed());
  auto left = agent->readMessage();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->Type, "viewer_left");
}

// A first message built to be slow to parse is refused by its size: another pair meanwhile
// joins as usual.
TEST_F(RelayLimits, AHugeFirstMessageDoesNotHoldUpOtherConnections) {
  startRelay();
  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  std::string manyKeys = R"({"type":"join")";
  // The 200000 keys make a join message of about 2.3 MB.
  for (int i = 0; i < 200000; ++i) manyKeys += ",\"k" + std::to_string(i) + "\":0";
  manyKeys += "}";
  auto attacker = connect("/viewer");
  ASSERT_TRUE(attacker);
  // The large message is sent on its own thread so the second viewer joins while this message is
  // still being sent.
  std::thread attack([&] { attacker->sendText(manyKeys); });
  EXPECT_TRUE(joinedViewer(*agent));
  attack.join();
  EXPECT_TRUE(attacker->waitClosed());
}

TEST_F(RelayLimits, AViewerThatDoesNotProveThePasswordInTimeGivesUpItsPlace) {
  limits.pairingTimeout = 200ms;
  startRelay();
  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  auto squatter = joinedViewer(*agent);  // and says nothing more
  ASSERT_TRUE(squatter);
  // Without an auth_ok from the agent within 200 ms, the relay closes the viewer and tells the
  // agent it left.
  EXPECT_TRUE(squatter->waitClosed());
  auto left = agent->readMessage();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->Type, "viewer_left");

  // One that is told "auth_ok" in time stays past the deadline.
  auto viewer = joinedViewer(*agent);
  ASSERT_TRUE(viewer);
  proveViewer(*agent, *viewer);
  // Waiting twice the timeout (400 ms) shows the deadline no longer applies once the viewer has
  // been proved.
  std::this_thread::sleep_for(2 * limits.pairingTimeout);
  ASSERT_TRUE(agent->sendText(R"({"type":"pake_ok"})"));
  auto still = viewer->readMessage();
  ASSERT_TRUE(still);
  EXPECT_EQ(still->Type, "pake_ok");
}

TEST_F(RelayLimits, AViewerThatSendsBinaryBeforeTheAgentsAuthOkIsClosed) {
  startRelay();
  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  auto early = joinedViewer(*agent);
  ASSERT_TRUE(early);
  // Binary from a viewer not yet accepted closes that viewer. The agent's next message is
  // viewer_left, so the frame was not forwarded.
  ASSERT_TRUE(early->sendBinary("before"));
  EXPECT_TRUE(early->waitClosed());
  auto left = agent->readMessage();
  ASSERT_TRUE(left) << "the early binary frame did not reach the agent, nor did anything else";
  EXPECT_EQ(left->Type, "viewer_left");

  auto viewer = joinedViewer(*agent);
  ASSERT_TRUE(viewer);
  proveViewer(*agent, *viewer);
  ASSERT_TRUE(viewer->sendBinary("after"));
  auto got = agent->read();
  ASSERT_TRUE(got && got->binary);
  EXPECT_EQ(got->data, "after");
}

TEST_F(RelayLimits, SilentConnectionsAreClosedAfterTheFirstMessageTimeout) {
  limits.firstMessageTimeout = 200ms;
  startRelay();
  auto silentAgent = connect("/agent");
  auto silentViewer = connect("/viewer");
  ASSERT_TRUE(silentAgent && silentViewer);
  // Connections on either path that send nothing within 200 ms are closed.
  EXPECT_TRUE(silentAgent->waitClosed());
  EXPECT_TRUE(silentViewer->waitClosed());

  // The timeout concerns the first message only: a registered agent stays.
  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  // After 400 ms with no further message from the agent, a viewer can still join it.
  std::this_thread::sleep_for(2 * limits.firstMessageTimeout);
  EXPECT_TRUE(joinedViewer(*agent));
}

}  // namespace
}  // namespace relay_test
