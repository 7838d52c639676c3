#pragma once
// Key code names from the viewer (the physical key names of the W3C UI Events standard) as the
// virtual keys Windows knows, for a US keyboard.
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brevanta {

struct WinKey {
  std::uint16_t vk = 0;
  bool extended = false;  // its events carry the extended-key flag
  auto operator<=>(const WinKey&) const = default;
};

// The key named `name` (case-sensitive); nothing for a name we do not know.
std::optional<WinKey> windowsKey(std::string_view name);

}  // namespace brevanta
