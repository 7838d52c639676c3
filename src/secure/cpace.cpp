/*
 * Implements the exchange. The generator comes from hashing LABEL, id, password and sid, each but
 * the last followed by a zero byte, and mapping the digest onto ristretto255. Each party draws a
 * secret scalar and publishes Y = scalar·G. Finish multiplies the peer's Y by its own scalar into
 * the shared point K. It then hashes K with the transcript into a 64-byte ISK and derives four
 * labelled keys from it. Keys gives confirmation tags, which are HMACs of the transcript, and two
 * channels whose keys and direction bytes mirror each other.
 */
#include "secure/cpace.h"

#include <sodium.h>

#include <cstdlib>

namespace secure {

const util::Error ErrAuth{"senha incorreta"};

namespace {

// Picks SHA-512 for a 64-byte output and SHA-256 for a 32-byte one. Parts are concatenated with no
// separator, so callers add their own.
template <std::size_t N>
void sha(unsigned char (&out)[N], std::initializer_list<std::span<const std::uint8_t>> parts) {
  static_assert(N == 32 || N == 64);
  if constexpr (N == 64) {
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    for (auto p : parts) crypto_hash_sha512_update(&st, p.data(), p.size());
    crypto_hash_sha512_final(&st, out);
  } else {
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    for (auto p : parts) crypto_hash_sha256_update(&st, p.data(), p.size());
    crypto_hash_sha256_final(&st, out);
  }
}

std::span<const std::uint8_t> ascii(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// SHA-256(isk ‖ label): each label yields a different key from the same ISK.
Key deriveKey(const unsigned char (&isk)[64], std::string_view label) {
  unsigned char digest[32];
  sha(digest, {std::span<const std::uint8_t>(isk), ascii(label)});
  Key k;
  std::copy(std::begin(digest), std::end(digest), k.begin());
  return k;
}

}  // namespace

util::Bytes NewSID() { return util::randomBytes(sidSize); }

std::array<std::uint8_t, elementSize> elementFromUniformBytes(std::span<const std::uint8_t, 64> bytes) {
  std::array<std::uint8_t, elementSize> out{};
  crypto_core_ristretto255_from_hash(out.data(), bytes.data());
  return out;
}

std::array<std::uint8_t, elementSize> generator(std::string_view id, std::string_view password,
                                                std::span<const std::uint8_t> sid) {
  util::initCrypto();
  // The zero separators keep field boundaries apart, so id "ab" with password "c" hashes
  // differently from id "a" with password "bc".
  static constexpr std::uint8_t zero[1] = {0};
  unsigned char h[64];
  sha(h, {ascii(LABEL), zero, ascii(id), zero, ascii(password), zero, sid});
  return elementFromUniformBytes(std::span<const std::uint8_t, 64>(h));
}

Party NewParty(std::string_view id, std::string_view password, std::span<const std::uint8_t> sid) {
  Party p;
  p.sid_.assign(sid.begin(), sid.end());
  auto g = generator(id, password, sid);
  // A zero scalar (chance 2^-252) would give the identity; draw again rather than send it.
  do {
    std::uint8_t wide[64];
    // The wide draw is reduced modulo the group order, then wiped from the stack.
    util::randomBytes(wide);
    crypto_core_ristretto255_scalar_reduce(p.scalar_.data(), wide);
    sodium_memzero(wide, sizeof wide);
  } while (crypto_scalarmult_ristretto255(p.Y_.data(), p.scalar_.data(), g.data()) != 0);
  return p;
}

Party NewPartyFromWide(std::string_view id, std::string_view password, std::span<const std::uint8_t> sid,
                       std::span<const std::uint8_t, 64> wide) {
  Party p;
  p.sid_.assign(sid.begin(), sid.end());
  auto g = generator(id, password, sid);
  crypto_core_ristretto255_scalar_reduce(p.scalar_.data(), wide.data());
  // An all-zero Y, which Finish on the other side rejects as the identity.
  if (crypto_scalarmult_ristretto255(p.Y_.data(), p.scalar_.data(), g.data()) != 0) p.Y_.fill(0);
  return p;
}

util::Result<Keys> Party::Finish(std::span<const std::uint8_t> peerY, std::span<const std::uint8_t> agentY,
                                 std::span<const std::uint8_t> viewerY) const {
  util::initCrypto();
  if (peerY.size() != elementSize || !crypto_core_ristretto255_is_valid_point(peerY.data()) ||
      sodium_is_zero(peerY.data(), peerY.size()))  // the identity encodes as 32 zero bytes
    return ErrAuth;
  std::uint8_t K[elementSize];
  // Fails when K is the identity element.
  if (crypto_scalarmult_ristretto255(K, scalar_.data(), peerY.data()) != 0) return ErrAuth;

  Keys keys;
  auto& t = keys.transcript;
  // Both sides put agentY before viewerY whatever their role, so both build the same transcript.
  t.reserve(LABEL.size() + sid_.size() + agentY.size() + viewerY.size());
  t.insert(t.end(), LABEL.begin(), LABEL.end());
  t.insert(t.end(), sid_.begin(), sid_.end());
  t.insert(t.end(), agentY.begin(), agentY.end());
  t.insert(t.end(), viewerY.begin(), viewerY.end());

  unsigned char isk[64];
  // ISK = SHA-512("ISK" ‖ transcript ‖ K).
  sha(isk, {ascii("ISK"), t, K});
  keys.a2v = deriveKey(isk, "a2v");
  keys.v2a = deriveKey(isk, "v2a");
  keys.confirmA = deriveKey(isk, "confirm-a");
  keys.confirmV = deriveKey(isk, "confirm-v");
  sodium_memzero(isk, sizeof isk);
  sodium_memzero(K, sizeof K);
  return keys;
}

Key Keys::tag(const Key& key) const {
  Key out;
  // Separate confirm keys per role: an agent's tag sent back as a viewer's does not check.
  crypto_auth_hmacsha256(out.data(), transcript.data(), transcript.size(), key.data());
  return out;
}

// Constant-time, so timing reveals no prefix of the expected tag.
bool Keys::CheckViewer(std::span<const std::uint8_t> t) const { return util::constantTimeEqual(t, ConfirmViewer()); }
bool Keys::CheckAgent(std::span<const std::uint8_t> t) const { return util::constantTimeEqual(t, ConfirmAgent()); }

// Each side's out key is the other side's in key, and the direction bytes swap the same way.
Channel Keys::AgentChannel() const { return newChannel(a2v, v2a, dirAgentToViewer, dirViewerToAgent); }
Channel Keys::ViewerChannel() const { return newChannel(v2a, a2v, dirViewerToAgent, dirAgentToViewer); }

}  // namespace secure
