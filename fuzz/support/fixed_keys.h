#pragma once
// The session keys the channel fuzzer opens frames with, fixed so that a sealed frame among its
// seeds (written by make_channel_seeds) opens on every run.
#include "secure/cpace.h"

namespace fuzz {

inline secure::Keys fixedKeys() {
  secure::Keys keys;
  for (std::size_t i = 0; i < keys.a2v.size(); ++i) {
    keys.a2v[i] = static_cast<std::uint8_t>(0xA0 + i);
    keys.v2a[i] = static_cast<std::uint8_t>(0x50 + i);
  }
  return keys;
}

}  // namespace fuzz
