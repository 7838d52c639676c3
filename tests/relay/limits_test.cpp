// The bounds that keep one party from holding the relay's memory or a connection forever.
#include <gtest/gtest.h>

#include <thread>

#include "relay_fixture.h"

namespace relay_test {
namespace {

using namespace std::chrono_literals;

class RelayLimits : public RelayFixture {};

TEST_F(RelayLimits, MessageAboveTheMaximumEndsTheSendersConnection) {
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

  agent->sendBinary(std::string(limits.maxMessageBytes + 1, 'b'));
  EXPECT_TRUE(agent->waitClosed());
  EXPECT_TRUE(viewer->waitClosed()) << "the oversized message reached the viewer";
}

TEST_F(RelayLimits, ViewerThatDoesNotReadIsDroppedOnceItsQueueIsFull) {
  limits.maxPendingBytes = 1 << 20;
  startRelay();
  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  auto viewer = joinedViewer(*agent);  // and never reads again
  ASSERT_TRUE(viewer);

  // Far more than the socket buffers on both sides and the queue can hold together.
  const std::string chunk(1 << 20, 'z');
  for (int i = 0; i < 48; ++i) ASSERT_TRUE(agent->sendBinary(chunk));
  auto left = agent->readMessage();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->Type, "viewer_left");
}

TEST_F(RelayLimits, SilentConnectionsAreClosedAfterTheFirstMessageTimeout) {
  limits.firstMessageTimeout = 200ms;
  startRelay();
  auto silentAgent = connect("/agent");
  auto silentViewer = connect("/viewer");
  ASSERT_TRUE(silentAgent && silentViewer);
  EXPECT_TRUE(silentAgent->waitClosed());
  EXPECT_TRUE(silentViewer->waitClosed());

  // The timeout concerns the first message only: a registered agent stays.
  auto agent = registeredAgent();
  ASSERT_TRUE(agent);
  std::this_thread::sleep_for(2 * limits.firstMessageTimeout);
  EXPECT_TRUE(joinedViewer(*agent));
}

}  // namespace
}  // namespace relay_test
