#pragma once
// Checks both input backends share: a text typed through the agent's injector, as a viewer's
// "text" input does (characters of the layout's keys, some needing Shift, and characters no key
// of a US layout types, one of them outside the Basic Multilingual Plane), and the Caps Lock key.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent/input.h"
#include "agent/monitors.h"
#include "platform/fake/fake_screen.h"
#include "support/fake_clock.h"

namespace testing_support {

inline constexpr const char* mixedText = "aB1 ;:\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
inline constexpr const char32_t* mixedTextChars = U"aB1 ;:\u00e9\u20ac\U0001F600";

inline void typeWithInjector(platform::Input& input, const std::string& text) {
  platform::FakeScreen screen;
  FakeClock clock;
  brevanta::Monitors monitors(screen, clock);
  brevanta::InputInjector injector(monitors, input, clock);
  wire::Message m;
  m.Type = "input";
  m.Action = "text";
  m.Text = text;
  injector.injectInput(m, 0, 0);
}

// Caps Lock pressed twice turns its state over and back; `settle` lets the system take the keys in.
inline void expectCapsLockToggles(platform::Input& in, const std::function<void()>& settle) {
  auto toggle = [&] {
    in.sendKeyboard({platform::vkCapital, 0, 0});
    in.sendKeyboard({platform::vkCapital, 0, platform::keyeventfKeyUp});
    settle();
  };
  const bool before = in.keyState(platform::vkCapital) & platform::keyToggled;
  toggle();
  EXPECT_NE(static_cast<bool>(in.keyState(platform::vkCapital) & platform::keyToggled), before);
  toggle();
  EXPECT_EQ(static_cast<bool>(in.keyState(platform::vkCapital) & platform::keyToggled), before);
}

}  // namespace testing_support
