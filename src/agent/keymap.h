#pragma once
// Key code names from the viewer (the physical key names of the W3C UI Events standard) as the
// virtual keys Windows knows, for a US keyboard.
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brevanta {

struct winKey {
  std::uint16_t VK = 0;
  bool Extended = false;  // its events carry the extended-key flag
  auto operator<=>(const winKey&) const = default;
};

// The key named `name` (case-sensitive); nothing for a name we do not know.
std::optional<winKey> windowsKey(std::string_view name);

}  // namespace brevanta
