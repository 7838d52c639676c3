/*
 * Checks windowsKey, which maps a key code name to a virtual key and an extended flag. Some names
 * come from a fixed table, while letters, digits, keypad digits and F1 to F24 follow patterns.
 * Names are case-sensitive, and malformed or out-of-range names give no key; F01 and F+9 are
 * accepted, while F012, F-1 and F0 are not.
 */
#include "agent/keymap.h"

#include <gtest/gtest.h>

namespace {

using brevanta::WinKey;

TEST(WindowsKey, NamesToVirtualKeys) {
  struct Case {
    const char* name;
    std::optional<WinKey> key;
  };
  const Case cases[] = {
      // Rows of the table, the extended flag where the key has one.
      {"Enter", WinKey{0x0D, false}},
      {"NumpadEnter", WinKey{0x0D, true}},
      {"ArrowUp", WinKey{0x26, true}},
      {"ControlLeft", WinKey{0xA2, false}},
      {"ControlRight", WinKey{0xA3, true}},
      {"NumpadDivide", WinKey{0x6F, true}},
      {"NumpadMultiply", WinKey{0x6A, false}},
      {"IntlRo", WinKey{0xC1, false}},
      // Letters, digits, keypad digits and function keys by rule.
      {"KeyA", WinKey{0x41, false}},
      {"KeyQ", WinKey{0x51, false}},
      {"KeyZ", WinKey{0x5A, false}},
      {"Digit0", WinKey{0x30, false}},
      {"Digit7", WinKey{0x37, false}},
      {"Numpad0", WinKey{0x60, false}},
      {"Numpad7", WinKey{0x67, false}},
      {"F1", WinKey{0x70, false}},
      {"F12", WinKey{0x7B, false}},
      {"F24", WinKey{0x87, false}},
      {"F01", WinKey{0x70, false}},
      {"F+9", WinKey{0x78, false}},
      // Not found.
      {"F25", std::nullopt},
      {"F0", std::nullopt},
      {"F-1", std::nullopt},
      {"F+", std::nullopt},
      {"F1a", std::nullopt},
      {"F012", std::nullopt},
      {"Keyq", std::nullopt},
      {"KeyAB", std::nullopt},
      {"Key1", std::nullopt},
      {"DigitA", std::nullopt},
      {"Digit10", std::nullopt},
      {"NumpadX", std::nullopt},
      {"Numpad", std::nullopt},
      {"enter", std::nullopt},
      {"arrowUp", std::nullopt},
      {"", std::nullopt},
  };
  // The name is printed in quotes so that a failing empty name is visible.
  for (const Case& c : cases) EXPECT_EQ(brevanta::windowsKey(c.name), c.key) << '"' << c.name << '"';
}

}  // namespace
