/*
 * Turns viewer key names into WinKey values, first through a fixed table of named keys and then
 * through pattern rules for letters, digits, numpad digits and function keys. The table is built
 * once on first use and only read afterwards.
 */
#include "agent/keymap.h"

#include <charconv>
#include <map>
#include <string>

namespace brevanta {

namespace {

// Function-local static, so the table is built once, on the first lookup, and shared by every
// caller; std::less<> lets a string_view be looked up without building a std::string.
const std::map<std::string, WinKey, std::less<>>& windowsKeys() {
  static const std::map<std::string, WinKey, std::less<>> table{
      {"Backspace", {0x08, false}},      {"Tab", {0x09, false}},
      {"Enter", {0x0D, false}},          {"ShiftLeft", {0xA0, false}},
      {"ShiftRight", {0xA1, false}},     {"ControlLeft", {0xA2, false}},
      {"ControlRight", {0xA3, true}},    {"AltLeft", {0xA4, false}},
      {"AltRight", {0xA5, true}},        {"MetaLeft", {0x5B, true}},
      {"MetaRight", {0x5C, true}},       {"ContextMenu", {0x5D, true}},
      {"Pause", {0x13, false}},          {"CapsLock", {0x14, false}},
      {"Escape", {0x1B, false}},         {"Space", {0x20, false}},
      {"PageUp", {0x21, true}},          {"PageDown", {0x22, true}},
      {"End", {0x23, true}},             {"Home", {0x24, true}},
      {"ArrowLeft", {0x25, true}},       {"ArrowUp", {0x26, true}},
      {"ArrowRight", {0x27, true}},      {"ArrowDown", {0x28, true}},
      {"PrintScreen", {0x2C, true}},     {"Insert", {0x2D, true}},
      {"Delete", {0x2E, true}},          {"NumLock", {0x90, true}},
      {"ScrollLock", {0x91, false}},     {"NumpadMultiply", {0x6A, false}},
      {"NumpadAdd", {0x6B, false}},      {"NumpadSubtract", {0x6D, false}},
      {"NumpadDecimal", {0x6E, false}},  {"NumpadDivide", {0x6F, true}},
      {"NumpadEnter", {0x0D, true}},     {"Semicolon", {0xBA, false}},
      {"Equal", {0xBB, false}},          {"Comma", {0xBC, false}},
      {"Minus", {0xBD, false}},          {"Period", {0xBE, false}},
      {"Slash", {0xBF, false}},          {"Backquote", {0xC0, false}},
      {"BracketLeft", {0xDB, false}},    {"Backslash", {0xDC, false}},
      {"BracketRight", {0xDD, false}},   {"Quote", {0xDE, false}},
      {"IntlBackslash", {0xE2, false}},  {"IntlRo", {0xC1, false}},
  };
  return table;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<WinKey> windowsKey(std::string_view name) {
  const auto& table = windowsKeys();
  if (auto it = table.find(name); it != table.end()) return it->second;

  // Letters and digits use their ASCII code as the key code, e.g. "KeyQ" gives 'Q' = 0x51 and
  // "Digit7" gives '7' = 0x37; lowercase letters are rejected.
  if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z')
    return WinKey{static_cast<std::uint16_t>(name[3]), false};
  if (name.size() == 6 && name.starts_with("Digit") && isDigit(name[5]))
    return WinKey{static_cast<std::uint16_t>(name[5]), false};
  // Numpad digits count up from 0x60, so "Numpad3" gives 0x63.
  if (name.size() == 7 && name.starts_with("Numpad") && isDigit(name[6]))
    return WinKey{static_cast<std::uint16_t>(0x60 + (name[6] - '0')), false};
  // Only "F" plus one or two characters is tried, so "F24" and "F+1" pass the size test but "F+12"
  // does not.
  if ((name.size() == 2 || name.size() == 3) && name[0] == 'F') {
    // A sign or a leading zero is read as part of the number: "F+1" and "F01" are F1.
    std::string_view digits = name.substr(1);
    if (digits.front() == '+') digits.remove_prefix(1);
    int n = 0;
    // from_chars must consume every remaining character and give 1 to 24, mapped to 0x6F + n, so
    // F1 is 0x70 and F24 is 0x87; "F0", "F25", "Fx" and "F+" give nothing.
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (err == std::errc() && end == digits.data() + digits.size() && n >= 1 && n <= 24)
      return WinKey{static_cast<std::uint16_t>(0x6F + n), false};
  }
  return std::nullopt;
}

}  // namespace brevanta
