#include "agent/keymap.h"

#include <gtest/gtest.h>

namespace {

using brevanta::winKey;

TEST(WindowsKey, NamesToVirtualKeys) {
  struct Case {
    const char* name;
    std::optional<winKey> key;
  };
  const Case cases[] = {
      // Rows of the table, the extended flag where the key has one.
      {"Enter", winKey{0x0D, false}},
      {"NumpadEnter", winKey{0x0D, true}},
      {"ArrowUp", winKey{0x26, true}},
      {"ControlLeft", winKey{0xA2, false}},
      {"ControlRight", winKey{0xA3, true}},
      {"NumpadDivide", winKey{0x6F, true}},
      {"NumpadMultiply", winKey{0x6A, false}},
      {"IntlRo", winKey{0xC1, false}},
      // Letters, digits, keypad digits and function keys by rule.
      {"KeyA", winKey{0x41, false}},
      {"KeyQ", winKey{0x51, false}},
      {"KeyZ", winKey{0x5A, false}},
      {"Digit0", winKey{0x30, false}},
      {"Digit7", winKey{0x37, false}},
      {"Numpad0", winKey{0x60, false}},
      {"Numpad7", winKey{0x67, false}},
      {"F1", winKey{0x70, false}},
      {"F12", winKey{0x7B, false}},
      {"F24", winKey{0x87, false}},
      {"F01", winKey{0x70, false}},
      {"F+9", winKey{0x78, false}},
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
  for (const Case& c : cases) EXPECT_EQ(brevanta::windowsKey(c.name), c.key) << '"' << c.name << '"';
}

}  // namespace
