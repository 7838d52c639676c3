#pragma once
// Sizes both ends of a relay connection agree on.
#include <cstddef>

namespace wire {

// The largest WebSocket message the relay carries and the agent reads: a screen frame or a file
// piece with room to spare. The relay closes a sender that passes it, so it never reaches a peer.
inline constexpr std::size_t maxMessageBytes = 4 << 20;
// Every control text ("register", "join", "pake", …) is a few KiB at most; a longer one is
// refused before it is parsed.
inline constexpr std::size_t maxTextBytes = 64 << 10;

}  // namespace wire
