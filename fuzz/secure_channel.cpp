// The opening side of the sealed channel meets whatever a relay or a peer sends. Against fixed
// keys: Open turns down every frame that Seal did not make, moves its counter only for a frame it
// accepts, and its two forms (into a buffer of its own, in place) agree. The input serves twice:
// as a frame from the network, and as a payload sealed, tampered with and opened.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "secure/channel.h"
#include "support/check.h"
#include "support/fixed_keys.h"

namespace {

using util::Bytes;

// The payload bytes of a frame, where an in-place Open writes them; nothing for a frame too short
// to hold any.
std::span<std::uint8_t> payloadPlace(Bytes& frame) {
  if (frame.size() < secure::frameOverhead) return {};
  return std::span(frame).subspan(secure::payloadOffset, frame.size() - secure::frameOverhead);
}

// The agent's side opens what the viewer sends.
void openFromNetwork(std::span<const std::uint8_t> frame) {
  const secure::Keys keys = fuzz::fixedKeys();
  secure::Channel agent = keys.AgentChannel();
  auto opened = agent.Open(frame);

  secure::Channel inPlace = keys.AgentChannel();
  Bytes copy(frame.begin(), frame.end());
  auto kind = inPlace.Open(copy, payloadPlace(copy));

  FUZZ_CHECK(opened.ok() == kind.ok());
  FUZZ_CHECK(agent.inCounter() == (opened ? 1u : 0u));
  FUZZ_CHECK(inPlace.inCounter() == agent.inCounter());
  if (!opened) return;
  FUZZ_CHECK(opened->kind == *kind);
  FUZZ_CHECK(std::ranges::equal(opened->payload, payloadPlace(copy)));

  // Only the viewer's own Seal makes a frame that opens: sealing the same kind and payload at the
  // same counter gives these very bytes.
  secure::Channel viewer = keys.ViewerChannel();
  FUZZ_CHECK(std::ranges::equal(viewer.Seal(opened->kind, opened->payload), frame));
  // The same frame again is a replay.
  FUZZ_CHECK(!agent.Open(frame));
  FUZZ_CHECK(agent.inCounter() == 1u);
}

// The first byte as the kind, the rest as the payload: sealed by the viewer, flipped in one bit,
// and opened by the agent.
void sealAndTamper(std::span<const std::uint8_t> input) {
  std::uint8_t kind = input.empty() ? secure::KindJSON : input[0];
  std::span<const std::uint8_t> payload = input.empty() ? input : input.subspan(1);
  const secure::Keys keys = fuzz::fixedKeys();
  secure::Channel viewer = keys.ViewerChannel();
  secure::Channel agent = keys.AgentChannel();

  Bytes frame = viewer.Seal(kind, payload);
  FUZZ_CHECK(frame.size() == payload.size() + secure::frameOverhead);

  // Which bit, from the input's bytes, so the fuzzer reaches the counter, the ciphertext and the tag.
  std::size_t hash = 14695981039346656037u;
  for (std::uint8_t b : input) hash = (hash ^ b) * 1099511628211u;
  std::size_t bit = hash % (frame.size() * 8);
  Bytes tampered = frame;
  tampered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  FUZZ_CHECK(!agent.Open(tampered));
  FUZZ_CHECK(agent.inCounter() == 0u);  // a refused frame costs the genuine one nothing

  auto opened = agent.Open(frame);
  FUZZ_CHECK(opened.ok());
  FUZZ_CHECK(opened->kind == kind);
  FUZZ_CHECK(std::ranges::equal(opened->payload, payload));

  // The next frame into reused memory, opened in place.
  viewer.Seal(kind, payload, tampered);
  FUZZ_CHECK(tampered.size() == frame.size());
  auto second = agent.Open(tampered, payloadPlace(tampered));
  FUZZ_CHECK(second.ok() && *second == kind);
  FUZZ_CHECK(std::ranges::equal(payloadPlace(tampered), payload));
  FUZZ_CHECK(agent.inCounter() == 2u);

  // A frame the agent sealed does not open on the agent's side, even with one key both ways: the
  // direction is sealed in too.
  secure::Keys sameKey = keys;
  sameKey.v2a = sameKey.a2v;
  secure::Channel reflector = sameKey.AgentChannel();
  secure::Channel victim = sameKey.AgentChannel();
  FUZZ_CHECK(!victim.Open(reflector.Seal(kind, payload)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  openFromNetwork(input);
  sealAndTamper(input);
  return 0;
}
