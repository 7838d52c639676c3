#pragma once
// A balanced password-authenticated key exchange in the CPace style over ristretto255: agent and
// viewer prove that they know the same ID and password and derive fresh session keys, while the
// relay that carries every message learns nothing it could test passwords against.
#include <array>
#include <cstdint>
#include <string_view>

#include "secure/channel.h"
#include "secure/secret_bytes.h"
#include "util/bytes.h"
#include "util/error.h"

namespace secure {

inline constexpr std::string_view LABEL = "Brevanta Remote CPace v1";
inline constexpr std::size_t sidSize = 16;
inline constexpr std::size_t elementSize = 32;

using Key = SecretBytes<32>;  // wiped when it goes

// Every refusal of the exchange is this one error.
extern const util::Error ErrAuth;  // "senha incorreta"

util::Bytes NewSID();

// The ristretto255 element of 64 uniform bytes (the one-way map of RFC 9496).
std::array<std::uint8_t, elementSize> elementFromUniformBytes(std::span<const std::uint8_t, 64> bytes);

// The password-derived generator, as its 32-byte encoding.
std::array<std::uint8_t, elementSize> generator(std::string_view id, std::string_view password,
                                                std::span<const std::uint8_t> sid);

struct Keys {
  Key a2v{};
  Key v2a{};
  Key confirmA{};
  Key confirmV{};
  util::Bytes transcript;

  Key tag(const Key& key) const;  // HMAC-SHA-256 over the transcript
  Key ConfirmAgent() const { return tag(confirmA); }
  Key ConfirmViewer() const { return tag(confirmV); }
  bool CheckViewer(std::span<const std::uint8_t> tag) const;
  bool CheckAgent(std::span<const std::uint8_t> tag) const;
  Channel AgentChannel() const;
  Channel ViewerChannel() const;
};

class Party {
 public:
  // The agent finishes with (viewer's element, own Y, viewer's element); the viewer with
  // (agent's element, agent's element, own Y).
  util::Result<Keys> Finish(std::span<const std::uint8_t> peerY, std::span<const std::uint8_t> agentY,
                            std::span<const std::uint8_t> viewerY) const;
  const util::Bytes& sid() const { return sid_; }
  const std::array<std::uint8_t, elementSize>& Y() const { return Y_; }

 private:
  friend Party NewParty(std::string_view id, std::string_view password, std::span<const std::uint8_t> sid);
  friend Party NewPartyFromWide(std::string_view id, std::string_view password, std::span<const std::uint8_t> sid,
                                std::span<const std::uint8_t, 64> wide);

  util::Bytes sid_;
  SecretBytes<32> scalar_{};
  std::array<std::uint8_t, elementSize> Y_{};
};

Party NewParty(std::string_view id, std::string_view password, std::span<const std::uint8_t> sid);

// The same with the 64 bytes the secret scalar is reduced from given instead of drawn: for checking
// another implementation of the exchange (the browser viewer's) against this one on fixed values.
// Bytes that reduce to zero give an unusable party.
Party NewPartyFromWide(std::string_view id, std::string_view password, std::span<const std::uint8_t> sid,
                       std::span<const std::uint8_t, 64> wide);

}  // namespace secure
