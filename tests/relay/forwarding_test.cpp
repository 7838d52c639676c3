// What a paired agent and viewer get of each other's messages: the allowed ones, byte for byte,
// in order; nothing else.
#include <gtest/gtest.h>

#include <random>

#include "relay_fixture.h"

namespace relay_test {
namespace {

// Each test starts with a relay, a registered agent and a joined viewer that the agent has already
// accepted through proveViewer, so binary frames may flow both ways.
class RelayForwarding : public RelayFixture {
 protected:
  void SetUp() override {
    startRelay();
    agent = registeredAgent();
    ASSERT_TRUE(agent);
    viewer = joinedViewer(*agent);
    ASSERT_TRUE(viewer);
    proveViewer(*agent, *viewer);
  }

  std::unique_ptr<TestClient> agent;
  std::unique_ptr<TestClient> viewer;
};

// Returns the 256 byte values in order, followed by pseudo-random bytes from the fixed seed 7, so
// every run sends the same data. The result is never shorter than 256 bytes, even when size is
// smaller.
std::string everyByteAndNoise(std::size_t size) {
  std::string data;
  for (int b = 0; b < 256; ++b) data.push_back(static_cast<char>(b));
  std::mt19937 random(7);
  while (data.size() < size) data.push_back(static_cast<char>(random()));
  return data;
}

// Spacing, key order and unknown keys that a relay re-encoding the message would not keep.
std::string oddlyWritten(const std::string& type) {
  // The type sits under the key "TYPE", so the forwarded cases pass only if the relay finds the
  // type regardless of that key's case. The escaped slash and the extra array check that the text
  // is passed on untouched.
  return R"({ "pub" : "cHVi\u002f", "TYPE": ")" + type + R"(", "extra": [1, {"x": null}] })";
}

TEST_F(RelayForwarding, AgentTextsThatReachTheViewer) {
  const std::string dropped[] = {
      oddlyWritten("register"), oddlyWritten("registered"), oddlyWritten("join"), oddlyWritten("viewer_left"),
      oddlyWritten("status"),   oddlyWritten(""),           "not json",         R"({"type":5})",
  };
  const char* forwarded[] = {"pake", "auth_ok", "auth_failed", "pake_ok", "denied"};
  // Each round sends two dropped messages before an allowed one. The indexes i and i+5 modulo 8
  // cover all eight dropped messages over the five rounds; for example, round 3 sends dropped[3]
  // and dropped[0].
  for (std::size_t i = 0; i < std::size(forwarded); ++i) {
    // A message the relay must drop goes first: the viewer's next message shows whether it did.
    ASSERT_TRUE(agent->sendText(dropped[i % std::size(dropped)]));
    ASSERT_TRUE(agent->sendText(dropped[(i + std::size(forwarded)) % std::size(dropped)]));
    const std::string text = oddlyWritten(forwarded[i]);
    ASSERT_TRUE(agent->sendText(text));
    auto frame = viewer->read();
    ASSERT_TRUE(frame) << forwarded[i];
    EXPECT_FALSE(frame->binary);
    // The viewer must receive the agent's exact text, not a re-encoded copy.
    EXPECT_EQ(frame->data, text);
  }
}

TEST_F(RelayForwarding, ViewerTextsThatReachTheAgent) {
  // Each viewer message the relay must not pass on, including broken JSON, is followed by a pake
  // message that must be the next thing the agent reads.
  for (const std::string& dropped : {oddlyWritten("auth_ok"), oddlyWritten("denied"), oddlyWritten("kick"),
                                     oddlyWritten("join"), oddlyWritten("register"), std::string("{")}) {
    ASSERT_TRUE(viewer->sendText(dropped));
    const std::string pake = oddlyWritten("pake");
    ASSERT_TRUE(viewer->sendText(pake));
    auto frame = agent->read();
    ASSERT_TRUE(frame) << dropped;
    EXPECT_FALSE(frame->binary);
    EXPECT_EQ(frame->data, pake) << "after " << dropped;
  }
}

TEST_F(RelayForwarding, BinaryBothWaysByteForByteAndInOrder) {
  const std::string small = everyByteAndNoise(256);
  // 3 << 20 bytes is 3 MiB.
  const std::string large = everyByteAndNoise(3 << 20);
  const std::string pake = R"({"type":"pake","pub":"between"})";

  ASSERT_TRUE(agent->sendBinary(large));
  ASSERT_TRUE(agent->sendText(pake));
  ASSERT_TRUE(agent->sendBinary(small));
  ASSERT_TRUE(viewer->sendBinary(small));
  ASSERT_TRUE(viewer->sendBinary(large));

  // The viewer must see the agent's three frames in sending order, with text and binary kinds
  // intact. The viewer's own two frames reach the agent over the other direction.
  for (const relay::Frame& expected : {relay::Frame{true, large}, relay::Frame{false, pake}, relay::Frame{true, small}}) {
    auto got = viewer->read();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->binary, expected.binary);
    EXPECT_TRUE(got->data == expected.data) << "viewer got " << got->data.size() << " bytes";
  }
  for (const std::string& expected : {small, large}) {
    auto got = agent->read();
    ASSERT_TRUE(got && got->binary);
    EXPECT_TRUE(got->data == expected) << "agent got " << got->data.size() << " bytes";
  }
}

TEST_F(RelayForwarding, MessagesReadIntoReusedBuffersArriveExactly) {
  // Each message is read into a buffer an earlier, larger or smaller one was written from.
  const std::size_t sizes[] = {300000, 100000, 70000, 1 << 20, 65536, 0, 200, 262169, 65535, 2 << 20, 262169};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    // substr is needed because everyByteAndNoise returns at least 256 bytes, so sizes 0 and 200
    // would otherwise come out too long.
    std::string data = everyByteAndNoise(sizes[i]).substr(0, sizes[i]);
    // XOR with the message number makes equal-sized messages differ in content, such as the two
    // 262169-byte messages at i 7 and 10.
    for (char& c : data) c = static_cast<char>(c ^ static_cast<char>(i));
    // Even-numbered messages go from agent to viewer, odd-numbered ones back.
    TestClient& from = i % 2 == 0 ? *agent : *viewer;
    TestClient& to = i % 2 == 0 ? *viewer : *agent;
    ASSERT_TRUE(from.sendBinary(data));
    auto got = to.read();
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->data.size(), data.size()) << i;
    EXPECT_TRUE(got->data == data) << "message " << i << " of " << data.size() << " bytes differs";
  }
}

}  // namespace
}  // namespace relay_test
