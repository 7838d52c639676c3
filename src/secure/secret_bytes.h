#pragma once
// Key material that is wiped when it goes, every copy on its own: a scalar or a key must not stay
// in freed memory for whatever reads the process's memory later.
#include <array>
#include <cstddef>
#include <cstdint>

namespace secure {

template <std::size_t N>
struct SecretBytes : std::array<std::uint8_t, N> {
  ~SecretBytes() {
    // Through volatile, so that the stores are not dropped as dead.
    volatile std::uint8_t* p = this->data();
    for (std::size_t i = 0; i < N; ++i) p[i] = 0;
  }
};

}  // namespace secure
