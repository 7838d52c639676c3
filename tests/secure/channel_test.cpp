#include "secure/channel.h"

#include <gtest/gtest.h>

#include "secure/cpace.h"

namespace {

using util::Bytes;

struct Pair {
  secure::Keys keys;
  secure::Channel agent;
  secure::Channel viewer;
  static secure::Keys exchange() {
    Bytes sid = secure::NewSID();
    auto a = secure::NewParty("123456789012", "12345678", sid);
    auto v = secure::NewParty("123456789012", "12345678", sid);
    return *a.Finish(v.Y(), a.Y(), v.Y());
  }
  Pair() : keys(exchange()), agent(keys.AgentChannel()), viewer(keys.ViewerChannel()) {}
};

std::uint64_t counterOf(const Bytes& frame) {
  std::uint64_t c = 0;
  for (int i = 0; i < 8; ++i) c = c << 8 | frame[static_cast<std::size_t>(i)];
  return c;
}

TEST(Channel, CountersRunFromZeroAndFramesOpenInOrder) {
  Pair p;
  std::vector<Bytes> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(p.agent.Seal(secure::KindJSON, util::toBytes("msg" + std::to_string(i))));
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(counterOf(frames[i]), i);
    auto o = p.viewer.Open(frames[i]);
    ASSERT_TRUE(o) << i;
    EXPECT_EQ(o->kind, secure::KindJSON);
    EXPECT_EQ(o->payload, util::toBytes("msg" + std::to_string(i)));
  }
  // And the other direction, with its own counter.
  auto back = p.viewer.Seal(secure::KindFile, util::toBytes("up"));
  EXPECT_EQ(counterOf(back), 0u);
  auto o = p.agent.Open(back);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->kind, secure::KindFile);
}

TEST(Channel, FrameLayoutIsCounterCiphertextTag) {
  Pair p;
  Bytes payload(1000, 0x5a);
  Bytes frame = p.agent.Seal(secure::KindFrame, payload);
  EXPECT_EQ(frame.size(), payload.size() + 25);
  EXPECT_EQ(secure::nonce(0x0102030405060708ULL),
            (std::array<std::uint8_t, 12>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Channel, EmptyPayloadGivesTwentyFiveBytes) {
  Pair p;
  Bytes frame = p.agent.Seal(secure::KindJSON, {});
  EXPECT_EQ(frame.size(), 25u);
  auto o = p.viewer.Open(frame);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->kind, secure::KindJSON);
  EXPECT_TRUE(o->payload.empty());
}

TEST(Channel, RefusedFramesLeaveTheCounterUnmoved) {
  Pair p;
  Bytes f0 = p.agent.Seal(secure::KindJSON, util::toBytes("zero"));
  Bytes f1 = p.agent.Seal(secure::KindJSON, util::toBytes("one"));

  Bytes altered = f0;
  altered[12] ^= 1;
  Bytes alteredTag = f0;
  alteredTag.back() ^= 0x80;
  Bytes alteredCounter = f1;
  alteredCounter[7] = 0;  // claims counter 0 with frame 1's contents
  Bytes truncated(f0.begin(), f0.begin() + 24);

  struct Case {
    const char* name;
    const Bytes& frame;
  };
  for (const Case& c : {Case{"out of order", f1}, Case{"altered ciphertext", altered}, Case{"altered tag", alteredTag},
                        Case{"altered counter", alteredCounter}, Case{"shorter than 25 bytes", truncated}}) {
    auto o = p.viewer.Open(c.frame);
    ASSERT_FALSE(o) << c.name;
    EXPECT_TRUE(o.error().is(secure::ErrOrder)) << c.name;
    EXPECT_EQ(o.error().text(), "mensagem fora de ordem ou adulterada");
    EXPECT_EQ(p.viewer.inCounter(), 0u) << c.name;
  }
  ASSERT_TRUE(p.viewer.Open(f0));
  EXPECT_FALSE(p.viewer.Open(f0)) << "replay";
  ASSERT_TRUE(p.viewer.Open(f1));
  EXPECT_EQ(p.viewer.inCounter(), 2u);
}

TEST(Channel, ReflectedFramesAreRefused) {
  Pair p;
  Bytes own = p.agent.Seal(secure::KindJSON, util::toBytes("to viewer"));
  EXPECT_FALSE(p.agent.Open(own));
  EXPECT_EQ(p.agent.inCounter(), 0u);
}

TEST(Channel, TheDirectionByteIsAuthenticated) {
  // The same key with the other direction byte must not open: the byte is associated data.
  Pair p;
  auto crossed = secure::newChannel(p.keys.v2a, p.keys.a2v, secure::dirAgentToViewer, secure::dirAgentToViewer);
  Bytes frame = p.agent.Seal(secure::KindJSON, util::toBytes("x"));
  auto sameKeyWrongDir = secure::newChannel(p.keys.v2a, p.keys.a2v, secure::dirViewerToAgent, secure::dirViewerToAgent);
  EXPECT_TRUE(crossed.Open(frame));
  EXPECT_FALSE(sameKeyWrongDir.Open(frame));
}

}  // namespace
