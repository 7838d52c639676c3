/*
 * Tests the password exchange that yields the channel keys. Exchange gives two parties the same id
 * and session id with passwords of the test's choosing, and finishes each with the other's
 * element, passing both elements agent first. The tests check element derivation against fixed
 * vectors, agreement on keys, tags and transcript, that a wrong password shows only in the tags,
 * refusal of malformed peer elements, and that the generator changes with each of its inputs.
 */
#include "secure/cpace.h"

#include <gtest/gtest.h>

namespace {

using util::Bytes;

// The result is dereferenced unchecked, so every string given must be valid hex.
Bytes hex(const char* h) { return *util::fromHex(h); }

// RFC 9496, appendix A.3: element derivation from 64 uniform bytes.
TEST(Ristretto255, ElementDerivationMatchesRfc9496Vectors) {
  struct Vector {
    const char* input;
    const char* output;
  };
  const Vector vectors[] = {
      {"5d1be09e3d0c82fc538112490e35701979d99e06ca3e2b5b54bffe8b4dc772c14d98b696a1bbfb5ca32c436cc61c16563790306c79e"
       "aca7705668b47dffe5bb6",
       "3066f82a1a747d45120d1740f14358531a8f04bbffe6a819f86dfe50f44a0a46"},
      {"f116b34b8f17ceb56e8732a60d913dd10cce47a6d53bee9204be8b44f6678b270102a56902e2488c46120e9276cfe54638286b9e4b3"
       "cdb470b542d46c2068d38",
       "f26e5b6f7d362d2d2a94c5d0e7602cb4773c95a2e5c31a64f133189fa76ed61b"},
      {"8422e1bbdaab52938b81fd602effb6f89110e1e57208ad12d9ad767e2e25510c27140775f9337088b982d83d7fcf0b2fa1edffe5195"
       "2cbe7365e95c86eaf325c",
       "006ccd2a9e6867e6a2c5cea83d3302cc9de128dd2a9a57dd8ee7b9d7ffe02826"},
      {"ac22415129b61427bf464e17baee8db65940c233b98afce8d17c57beeb7876c2150d15af1cb1fb824bbd14955f2b57d08d388aab431"
       "a391cfc33d5bafb5dbbaf",
       "f8f0c87cf237953c5890aec3998169005dae3eca1fbb04548c635953c817f92a"},
      {"165d697a1ef3d5cf3c38565beefcf88c0f282b8e7dbd28544c483432f1cec7675debea8ebb4e5fe7d6f6e5db15f15587ac4d4d4a1de"
       "7191e0c1ca6664abcc413",
       "ae81e7dedf20a497e10c304a765c1767a42d6e06029758d2d7e8ef7cc4c41179"},
  };
  for (const Vector& v : vectors) {
    Bytes in = hex(v.input);
    // Each input must be 64 bytes, 128 hex digits.
    ASSERT_EQ(in.size(), 64u);
    auto out = secure::elementFromUniformBytes(std::span<const std::uint8_t, 64>(in.data(), 64));
    EXPECT_EQ(util::toHex(out), v.output);
  }
}

struct Exchange {
  // sid is declared before agent and viewer, so it is set when they are built from it.
  Bytes sid = secure::NewSID();
  secure::Party agent;
  secure::Party viewer;
  Exchange(const char* agentPassword, const char* viewerPassword)
      : agent(secure::NewParty("123456789012", agentPassword, sid)),
        viewer(secure::NewParty("123456789012", viewerPassword, sid)) {}
  // Both sides pass agent.Y() then viewer.Y(), so each hashes the same transcript; only the first
  // argument, the peer's element, differs.
  util::Result<secure::Keys> agentKeys() const { return agent.Finish(viewer.Y(), agent.Y(), viewer.Y()); }
  util::Result<secure::Keys> viewerKeys() const { return viewer.Finish(agent.Y(), agent.Y(), viewer.Y()); }
};

TEST(CPace, BothSidesDeriveIdenticalKeys) {
  Exchange x("12345678", "12345678");
  auto a = x.agentKeys();
  auto v = x.viewerKeys();
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(a->a2v, v->a2v);
  EXPECT_EQ(a->v2a, v->v2a);
  EXPECT_EQ(a->confirmA, v->confirmA);
  EXPECT_EQ(a->confirmV, v->confirmV);
  EXPECT_EQ(a->transcript, v->transcript);
  // Each side checks the other's tag, and the two tags differ, so neither side can echo back the
  // tag it received.
  EXPECT_TRUE(a->CheckViewer(v->ConfirmViewer()));
  EXPECT_TRUE(v->CheckAgent(a->ConfirmAgent()));
  EXPECT_NE(a->ConfirmAgent(), a->ConfirmViewer());
  // Each direction gets its own key.
  EXPECT_NE(a->a2v, a->v2a);
  EXPECT_EQ(x.sid.size(), 16u);
}

TEST(CPace, TranscriptIsLabelSidAgentElementViewerElement) {
  Exchange x("12345678", "12345678");
  auto a = x.agentKeys();
  ASSERT_TRUE(a);
  // The transcript is LABEL, sid, the agent's element and the viewer's element joined with no
  // lengths between them.
  Bytes want(secure::LABEL.begin(), secure::LABEL.end());
  want.insert(want.end(), x.sid.begin(), x.sid.end());
  want.insert(want.end(), x.agent.Y().begin(), x.agent.Y().end());
  want.insert(want.end(), x.viewer.Y().begin(), x.viewer.Y().end());
  EXPECT_EQ(a->transcript, want);
}

TEST(CPace, OneWrongPasswordDigitFailsTheViewerTag) {
  Exchange x("12345678", "12345679");
  auto a = x.agentKeys();
  auto v = x.viewerKeys();
  ASSERT_TRUE(a);
  // Finish succeeds with a wrong password; only the tag checks fail.
  ASSERT_TRUE(v);  // a wrong password is only seen through the tags
  EXPECT_FALSE(a->CheckViewer(v->ConfirmViewer()));
  EXPECT_FALSE(v->CheckAgent(a->ConfirmAgent()));
}

TEST(CPace, TagChecksNeedTheWholeTag) {
  Exchange x("12345678", "12345678");
  auto a = x.agentKeys();
  ASSERT_TRUE(a);
  auto tag = a->ConfirmViewer();
  // A tag one byte short is refused.
  EXPECT_FALSE(a->CheckViewer(std::span(tag).first(31)));
  Bytes longer(tag.begin(), tag.end());
  longer.push_back(0);
  // So is a tag one byte longer.
  EXPECT_FALSE(a->CheckViewer(longer));
}

TEST(CPace, BadPeerElementsAreRefusedWithErrAuth) {
  Exchange x("12345678", "12345678");
  Bytes good(x.viewer.Y().begin(), x.viewer.Y().end());
  Bytes shortEl(good.begin(), good.end() - 1);
  Bytes longEl = good;
  longEl.push_back(0);
  Bytes identity(32, 0);
  Bytes nonCanonical = hex("00ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");  // RFC 9496 A.2
  Bytes negative = hex("0100000000000000000000000000000000000000000000000000000000000000");      // RFC 9496 A.2
  for (const Bytes& peer : {shortEl, longEl, identity, nonCanonical, negative, Bytes{}}) {
    // The bad element is given both as the peer and as the viewer's element in the transcript.
    auto keys = x.agent.Finish(peer, x.agent.Y(), peer);
    ASSERT_FALSE(keys);
    EXPECT_TRUE(keys.error().is(secure::ErrAuth));
    EXPECT_EQ(keys.error().text(), "senha incorreta");
  }
}

TEST(CPace, FreshScalarsAndSessionIdsEveryTime) {
  Bytes sid = secure::NewSID();
  auto p1 = secure::NewParty("123456789012", "12345678", sid);
  auto p2 = secure::NewParty("123456789012", "12345678", sid);
  // Each party draws its own scalar, so the same inputs give different elements.
  EXPECT_NE(p1.Y(), p2.Y());
  EXPECT_NE(secure::NewSID(), sid);
  // The generator depends on every input.
  auto g = secure::generator("123456789012", "12345678", sid);
  // The generator is deterministic: the same inputs give the same value.
  EXPECT_EQ(g, secure::generator("123456789012", "12345678", sid));
  EXPECT_NE(g, secure::generator("123456789013", "12345678", sid));
  EXPECT_NE(g, secure::generator("123456789012", "12345679", sid));
  EXPECT_NE(g, secure::generator("123456789012", "12345678", secure::NewSID()));
  // Zero separators keep "1|23" and "12|3" apart.
  EXPECT_NE(secure::generator("1", "23", sid), secure::generator("12", "3", sid));
}

}  // namespace
