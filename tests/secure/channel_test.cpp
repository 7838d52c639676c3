/*
 * Tests the sealed channel between agent and viewer built from the keys of one password exchange.
 * Pair runs the exchange once and gives each side its channel, so what one seals the other opens.
 * The tests pin the frame's form, an 8-byte big-endian counter first and 25 bytes more than the
 * payload in all. They check counters kept per direction and refusal of altered, replayed,
 * reflected or short frames without moving the receive counter. They also check that the Seal and
 * Open that write into caller buffers give the same bytes as the allocating ones.
 */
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
    // Only the agent's Finish is run, since one Keys yields both channels; Finish takes the peer's
    // element, then the agent's and the viewer's.
    return *a.Finish(v.Y(), a.Y(), v.Y());
  }
  // keys is declared before agent and viewer, so it is built before the channels made from it.
  Pair() : keys(exchange()), agent(keys.AgentChannel()), viewer(keys.ViewerChannel()) {}
};

std::uint64_t counterOf(const Bytes& frame) {
  std::uint64_t c = 0;
  // Reads the first 8 bytes big-endian: bytes 00 00 00 00 00 00 00 02 give 2.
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
  // The viewer's first frame starts at 0 although the agent has sent three.
  EXPECT_EQ(counterOf(back), 0u);
  auto o = p.agent.Open(back);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->kind, secure::KindFile);
}

TEST(Channel, FrameLayoutIsCounterCiphertextTag) {
  Pair p;
  Bytes payload(1000, 0x5a);
  Bytes frame = p.agent.Seal(secure::KindFrame, payload);
  // A 1000-byte payload gives a 1025-byte frame.
  EXPECT_EQ(frame.size(), payload.size() + 25);
  // The nonce is four zero bytes followed by the counter big-endian, 12 bytes in all.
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
  // Byte 12 lies past the 8 counter bytes, inside the sealed part.
  altered[12] ^= 1;
  Bytes alteredTag = f0;
  alteredTag.back() ^= 0x80;
  Bytes alteredCounter = f1;
  // f1 carries counter 1, so zeroing its lowest byte makes it claim 0.
  alteredCounter[7] = 0;  // claims counter 0 with frame 1's contents
  // 24 bytes, one short of the smallest frame.
  Bytes truncated(f0.begin(), f0.begin() + 24);

  struct Case {
    const char* name;
    const Bytes& frame;
  };
  for (const Case& c : {Case{"out of order", f1}, Case{"altered ciphertext", altered}, Case{"altered tag", alteredTag},
                        Case{"altered counter", alteredCounter}, Case{"shorter than 25 bytes", truncated}}) {
    auto o = p.viewer.Open(c.frame);
    ASSERT_FALSE(o) << c.name;
    // Every refusal gives the same error, whatever was wrong with the frame.
    EXPECT_TRUE(o.error().is(secure::ErrOrder)) << c.name;
    EXPECT_EQ(o.error().text(), "mensagem fora de ordem ou adulterada");
    // The counter staying at 0 is what lets f0 still open afterwards.
    EXPECT_EQ(p.viewer.inCounter(), 0u) << c.name;
  }
  ASSERT_TRUE(p.viewer.Open(f0));
  // After f0 opens the counter is 1, so the same frame again is refused.
  EXPECT_FALSE(p.viewer.Open(f0)) << "replay";
  ASSERT_TRUE(p.viewer.Open(f1));
  EXPECT_EQ(p.viewer.inCounter(), 2u);
}

TEST(Channel, ReusedBuffersSealAndOpenTheSameBytes) {
  // Two pairs on the same keys: one seals into fresh buffers, the other into one frame it reuses
  // as sizes shrink and grow, and opens into a buffer of its own or in place.
  Pair fresh;
  // New channels from the same keys start at counter 0 again, so for each size they seal exactly
  // what fresh's channels seal.
  secure::Channel agent = fresh.keys.AgentChannel();
  secure::Channel viewer = fresh.keys.ViewerChannel();
  Bytes reused;
  Bytes out;
  // The sizes shrink and grow again, up to 262145, so the reused buffer is both resized down and
  // enlarged.
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 262144u, 100u, 262145u}) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 13 + size);
    Bytes expected = fresh.agent.Seal(secure::KindFile, payload);
    agent.Seal(secure::KindFile, payload, reused);
    ASSERT_EQ(reused, expected) << size;

    auto opened = fresh.viewer.Open(expected);
    ASSERT_TRUE(opened) << size;
    EXPECT_EQ(opened->payload, payload) << size;
    // Alternately into a buffer of the caller's and in place, where the frame becomes the payload.
    std::span<std::uint8_t> into = std::span(reused).subspan(9, size);
    // Even sizes open into out, odd sizes in place.
    if (size % 2 == 0) {
      out.resize(size);
      into = out;
    }
    auto kind = viewer.Open(reused, into);
    ASSERT_TRUE(kind) << size;
    EXPECT_EQ(*kind, secure::KindFile);
    EXPECT_TRUE(std::equal(into.begin(), into.end(), payload.begin(), payload.end())) << size;
  }
}

TEST(Channel, OpeningIntoABufferRefusesWhatOpenRefuses) {
  Pair p;
  Bytes frame = p.agent.Seal(secure::KindJSON, util::toBytes("zero"));
  Bytes altered = frame;
  altered[12] ^= 1;
  // out is exactly the payload's size, the frame less frameOverhead.
  Bytes out(frame.size() - secure::frameOverhead);
  EXPECT_FALSE(p.viewer.Open(altered, out));
  EXPECT_FALSE(p.viewer.Open(frame, std::span(out).first(out.size() - 1))) << "a buffer of the wrong size";
  // Neither failure moved the counter, so the untouched frame still opens.
  EXPECT_EQ(p.viewer.inCounter(), 0u);
  auto kind = p.viewer.Open(frame, out);
  ASSERT_TRUE(kind);
  EXPECT_EQ(out, util::toBytes("zero"));
}

TEST(Channel, ReflectedFramesAreRefused) {
  Pair p;
  Bytes own = p.agent.Seal(secure::KindJSON, util::toBytes("to viewer"));
  // The agent's channel opens only frames sent towards it, so its own frame is refused.
  EXPECT_FALSE(p.agent.Open(own));
  EXPECT_EQ(p.agent.inCounter(), 0u);
}

TEST(Channel, TheDirectionByteIsAuthenticated) {
  // The same key with the other direction byte must not open: the byte is associated data.
  Pair p;
  // crossed and sameKeyWrongDir take the same keys and differ only in the direction bytes; only
  // crossed, with dirAgentToViewer, opens the agent's frame.
  auto crossed = secure::newChannel(p.keys.v2a, p.keys.a2v, secure::dirAgentToViewer, secure::dirAgentToViewer);
  Bytes frame = p.agent.Seal(secure::KindJSON, util::toBytes("x"));
  auto sameKeyWrongDir = secure::newChannel(p.keys.v2a, p.keys.a2v, secure::dirViewerToAgent, secure::dirViewerToAgent);
  EXPECT_TRUE(crossed.Open(frame));
  EXPECT_FALSE(sameKeyWrongDir.Open(frame));
}

}  // namespace
