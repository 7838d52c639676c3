/*
 * Tests for the input injector, which turns viewer "input" messages into cursor moves, mouse flags
 * and keyboard events on a fake input device. Each test builds a Rig, sends wire messages through
 * injectInput with a frame size, and compares the recorded events, their times and the clock's
 * waits with what is expected. The injector remembers which keys and buttons it pressed, so
 * releaseAllInput only lifts those still held. planChar is tested on its own, since it decides
 * whether a character is typed by key or sent as Unicode.
 */
#include "agent/input.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/fake/fake_input.h"
#include "platform/fake/fake_screen.h"
#include "support/fake_clock.h"

namespace {

using namespace std::chrono_literals;
using brevanta::CharPlan;
using platform::FakeInput;
using platform::KeyboardInput;
using platform::keyeventfExtended;
using platform::keyeventfKeyUp;
using platform::keyeventfUnicode;
using Cursor = FakeInput::Cursor;
using Mouse = FakeInput::Mouse;

// Scan codes the fake US layout reports, used in the expected events wherever Shift or Control is
// pressed or lifted.
constexpr std::uint16_t scanShiftLeft = 0x2A, scanShiftRight = 0x36, scanControlLeft = 0x1D;
constexpr std::uint16_t vkA = 0x41, scanA = 0x10;

wire::Message input(std::string action) {
  wire::Message m;
  m.Type = "input";
  m.Action = std::move(action);
  return m;
}
// The button name goes in the Key field, as the injector reads it; Delta is only meaningful for
// the wheel actions.
wire::Message pointer(std::string action, std::int64_t x, std::int64_t y, std::string button = "", std::int64_t delta = 0) {
  wire::Message m = input(std::move(action));
  m.Key = std::move(button);
  m.X = x;
  m.Y = y;
  m.Delta = delta;
  return m;
}
wire::Message key(std::string action, std::string name) {
  wire::Message m = input(std::move(action));
  m.Key = std::move(name);
  return m;
}
wire::Message text(std::string t) {
  wire::Message m = input("text");
  m.Text = std::move(t);
  return m;
}

KeyboardInput down(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags = 0) { return {vk, scan, flags}; }
KeyboardInput up(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags = 0) {
  return {vk, scan, flags | keyeventfKeyUp};
}
// Each UTF-16 unit becomes a Unicode key down followed by its key up, with virtual key 0 and the
// unit carried in the scan field.
std::vector<KeyboardInput> unicode(std::initializer_list<std::uint16_t> units) {
  std::vector<KeyboardInput> out;
  for (std::uint16_t u : units) {
    out.push_back({0, u, keyeventfUnicode});
    out.push_back({0, u, keyeventfUnicode | keyeventfKeyUp});
  }
  return out;
}

// Two monitors: a 1920x1080 primary at the origin and a 1280x1024 one to its left, spanning x from
// -1280 to 0. Members are initialised in declaration order, so screen and clock must come before
// monitors, and input before injector.
struct Rig {
  Rig() {
    screen.setMonitors({{{0, 0, 1920, 1080}, true}, {{-1280, 0, 0, 1024}, false}});
    input.useUSLayout();
  }
  platform::FakeScreen screen;
  testing_support::FakeClock clock;
  brevanta::Monitors monitors{screen, clock};
  FakeInput input{&clock};
  brevanta::InputInjector injector{monitors, input, clock};

  // Sends every message as if it came from a 1600x900 frame.
  void send(const wire::Message& m) { injector.injectInput(m, 1600, 900); }
};

// A frame pixel is scaled to the selected monitor and clamped inside it. For example, x 800 of
// 1600 gives 800*1920/1600 = 960, x 1600 gives 1920 and is clamped to 1919, and x 1 gives 1.2,
// truncated to 1. On monitor 1, x 1279 maps to -1280 + 1279 = -1. Extreme int64 inputs must clamp
// without overflowing.
TEST(InjectInput, PointerMapsFromFramePixelsOntoTheActiveMonitor) {
  constexpr std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    int monitor;
    std::int64_t frameW, frameH, x, y;
    Cursor at;
  };
  const Case cases[] = {
      {"scaled frame", 0, 1600, 900, 800, 450, {960, 540}},
      {"right edge clamped inside", 0, 1600, 900, 1600, 900, {1919, 1079}},
      {"negative clamped to the edge", 0, 1600, 900, -5, -1, {0, 0}},
      {"far outside without overflow", 0, 1600, 900, huge, -huge, {1919, 0}},
      {"truncating division", 0, 1600, 900, 1, 1, {1, 1}},
      {"monitor left of the primary", 1, 1280, 1024, 0, 0, {-1280, 0}},
      {"its far corner", 1, 1280, 1024, 1279, 1023, {-1, 1023}},
  };
  for (const Case& c : cases) {
    Rig r;
    r.monitors.selectMonitor(c.monitor);
    r.injector.injectInput(pointer("move", c.x, c.y), c.frameW, c.frameH);
    EXPECT_EQ(r.input.events(), (std::vector<FakeInput::Event>{c.at})) << c.name;
  }
}

// A zero or negative frame width or height drops every pointer action, because there is nothing to
// scale from.
TEST(InjectInput, PointerIsDroppedBeforeAFrameSizeIsKnown) {
  for (auto [w, h] : {std::pair{0, 900}, {1600, 0}, {-1, 900}}) {
    Rig r;
    for (const char* action : {"move", "down", "up", "wheel", "hwheel"})
      r.injector.injectInput(pointer(action, 10, 10), w, h);
    EXPECT_TRUE(r.input.events().empty()) << w << "x" << h;
  }
}

// Every button and wheel message first moves the cursor, here 800,450 to 960,540, and only then
// sends its flag. Button names are case-sensitive, and any unrecognised or empty name means the
// left button. Wheel deltas are clamped to plus or minus 1200, and negative ones are stored as
// their unsigned two's complement.
TEST(InjectInput, MouseButtonsAndWheelsMoveFirstThenSendTheirFlag) {
  struct Case {
    const char* name;
    wire::Message m;
    Mouse sent;
  };
  const Case cases[] = {
      {"right down", pointer("down", 800, 450, "right"), {platform::mouseRightDown, 0}},
      {"right up", pointer("up", 800, 450, "right"), {platform::mouseRightUp, 0}},
      {"middle down", pointer("down", 800, 450, "middle"), {platform::mouseMiddleDown, 0}},
      {"no button is left", pointer("down", 800, 450), {platform::mouseLeftDown, 0}},
      {"unknown button is left", pointer("up", 800, 450, "Right"), {platform::mouseLeftUp, 0}},
      {"one notch", pointer("wheel", 800, 450, "", 120), {platform::mouseWheel, 120}},
      {"wheel cut to 1200", pointer("wheel", 800, 450, "", 5000), {platform::mouseWheel, 1200}},
      {"wheel cut to -1200", pointer("wheel", 800, 450, "", -5000),
       {platform::mouseWheel, static_cast<std::uint32_t>(-1200)}},
      {"horizontal wheel", pointer("hwheel", 800, 450, "", -240),
       {platform::mouseHWheel, static_cast<std::uint32_t>(-240)}},
  };
  for (const Case& c : cases) {
    Rig r;
    r.send(c.m);
    EXPECT_EQ(r.input.events(), (std::vector<FakeInput::Event>{Cursor{960, 540}, c.sent})) << c.name;
  }
}

// The scan code is whatever the layout reports for the virtual key, which is forced here to 0x77.
// Enter and NumpadEnter share a virtual key and differ only in the extended flag.
TEST(InjectInput, KeysGoOutWithTheirScanCodeAndExtendedFlag) {
  struct Case {
    const char* name;
    std::uint16_t vk;
    std::uint32_t extended;
  };
  const Case cases[] = {
      {"KeyQ", 0x51, 0},    {"Digit7", 0x37, 0},      {"Numpad7", 0x67, 0},          {"F12", 0x7B, 0},
      {"Enter", 0x0D, 0},   {"NumpadEnter", 0x0D, keyeventfExtended}, {"ArrowUp", 0x26, keyeventfExtended},
  };
  for (const Case& c : cases) {
    Rig r;
    r.input.scanCodes[c.vk] = 0x77;
    r.send(key("keydown", c.name));
    r.send(key("keydown", c.name));  // auto-repeat: every keydown is sent
    r.send(key("keyup", c.name));
    EXPECT_EQ(r.input.keyEvents(), (std::vector<KeyboardInput>{down(c.vk, 0x77, c.extended),
                                                                 down(c.vk, 0x77, c.extended),
                                                                 up(c.vk, 0x77, c.extended)}))
        << c.name;
  }
}

// Names outside the key map are dropped, and so are actions, which are matched case-sensitively,
// other than the known ones.
TEST(InjectInput, UnknownKeysAndActionsAreDropped) {
  Rig r;
  for (const char* name : {"F25", "F0", "Keyq", "KeyAB", ""}) r.send(key("keydown", name));
  r.send(pointer("click", 1, 1));
  r.send(pointer("Move", 1, 1));
  EXPECT_TRUE(r.input.events().empty());
}

// A key up is passed on without a matching down, but it is not recorded as held, so a later
// release has nothing to lift.
TEST(InjectInput, KeyUpOfAKeyNeverPressedIsStillSent) {
  Rig r;
  r.send(key("keyup", "ControlLeft"));
  EXPECT_EQ(r.input.keyEvents(), (std::vector<KeyboardInput>{up(0xA2, scanControlLeft)}));
  r.input.clearEvents();
  r.injector.releaseAllInput();
  EXPECT_TRUE(r.input.events().empty()) << "nothing is left held";
}

// The key scan answer carries the virtual key in its low byte and the modifier bits above it. Only
// a plain key or Shift (0x100) can be typed by key. Any other modifier bit, a missing key (-1 or
// low byte 0xFF), a dead key, or a modifier the viewer already holds sends the character as
// Unicode.
TEST(PlanChar, WhatTheKeyScanAnswerAllows) {
  struct Case {
    const char* name;
    std::int16_t res;
    bool dead, others;
    CharPlan plan;
  };
  const CharPlan asUnicode{0, false, true};
  const Case cases[] = {
      {"plain key", 0x41, false, false, {0x41, false, false}},
      {"with Shift", 0x141, false, false, {0x41, true, false}},
      {"no key", -1, false, false, asUnicode},
      {"no virtual key", 0xFF, false, false, asUnicode},
      {"needs Control", 0x241, false, false, asUnicode},
      {"needs Alt", 0x441, false, false, asUnicode},
      {"needs AltGr", 0x641, false, false, asUnicode},
      {"the layout's own 8", 0x841, false, false, asUnicode},
      {"the layout's own 16", 0x1041, false, false, asUnicode},
      {"the layout's own 32", 0x2041, false, false, asUnicode},
      {"dead key", 0xDE, true, false, asUnicode},
      {"viewer holds Control", 0x41, false, true, asUnicode},
  };
  for (const Case& c : cases) EXPECT_EQ(brevanta::planChar(c.res, c.dead, c.others), c.plan) << c.name;
}

// Shift wraps the letter, and one 8 ms wait follows each of the four events, so consecutive event
// times are 8 ms apart.
TEST(TypeText, ShiftedLetterIsTypedWithShiftEightMillisecondsApart) {
  Rig r;
  r.send(text("A"));
  EXPECT_EQ(r.input.keyEvents(), (std::vector<KeyboardInput>{down(0xA0, scanShiftLeft), down(vkA, scanA),
                                                               up(vkA, scanA), up(0xA0, scanShiftLeft)}));
  auto t = r.input.times();
  ASSERT_EQ(t.size(), 4u);
  for (std::size_t i = 1; i < t.size(); ++i) EXPECT_EQ(t[i] - t[i - 1], 8ms) << "between events " << i - 1 << " and " << i;
  EXPECT_EQ(r.clock.waits(), (std::vector<std::chrono::milliseconds>{8ms, 8ms, 8ms, 8ms}));
}

// The fake maps U+00B4 to virtual key 0xDD and marks that key as dead. The Caps Lock state's low
// bit means toggled on, which turns letters into Unicode but leaves digits typed by key, while
// 0x8000 alone means pressed but off. A run of Unicode units, including a surrogate pair, gets a
// single 35 ms pause.
TEST(TypeText, WhatGoesAsUnicode) {
  struct Case {
    const char* name;
    std::string text;
    std::int16_t capsState;
    std::vector<KeyboardInput> keys;
    std::vector<std::chrono::milliseconds> waits;
  };
  const Case cases[] = {
      {"letter with Caps Lock on", "A", 1, unicode({'A'}), {35ms}},
      {"Caps Lock pressed but off types by key", "a", std::int16_t(0x8000), {down(vkA, scanA), up(vkA, scanA)},
       {8ms, 8ms}},
      {"a digit with Caps Lock on types by key", "1", 1, {down('1', 0), up('1', 0)}, {8ms, 8ms}},
      {"not on the layout", "\xc3\xa9", 0, unicode({0xE9}), {35ms}},
      {"on a dead key", "\xc2\xb4", 0, unicode({0xB4}), {35ms}},
      {"control character", "\t", 0, unicode({'\t'}), {35ms}},
      {"above U+FFFF: one surrogate pair, one pause", "\xf0\x9f\x98\x80", 0, unicode({0xD83D, 0xDE00}), {35ms}},
      {"an invalid byte reads as U+FFFD", "\xff", 0, unicode({0xFFFD}), {35ms}},
  };
  for (const Case& c : cases) {
    Rig r;
    r.input.keys[u'\u00B4'] = 0xDD;
    r.input.deadKeys.insert(0xDD);
    r.input.keyStates[platform::vkCapital] = c.capsState;
    r.send(text(c.text));
    EXPECT_EQ(r.input.keyEvents(), c.keys) << c.name;
    EXPECT_EQ(r.clock.waits(), c.waits) << c.name;
  }
}

// With a modifier already held by the viewer, each character goes as Unicode so that no shortcut
// fires.
TEST(TypeText, HeldControlTurnsEveryCharacterToUnicode) {
  Rig r;
  r.send(key("keydown", "ControlLeft"));
  r.input.clearEvents();
  r.send(text("ab"));
  EXPECT_EQ(r.input.keyEvents(), unicode({'a', 'b'}));
}

// An unshifted character lifts both of the viewer's held Shift keys and presses them again
// afterwards, while a shifted one reuses them. The injector still counts both Shift keys as held.
TEST(TypeText, ViewersShiftIsLiftedForAnUnshiftedCharacterAndPutBack) {
  Rig r;
  r.send(key("keydown", "ShiftLeft"));
  r.send(key("keydown", "ShiftRight"));
  r.input.clearEvents();
  r.send(text("aA"));
  EXPECT_EQ(r.input.keyEvents(),
            (std::vector<KeyboardInput>{up(0xA0, scanShiftLeft), up(0xA1, scanShiftRight), down(vkA, scanA),
                                        up(vkA, scanA), down(0xA0, scanShiftLeft), down(0xA1, scanShiftRight),
                                        // "A" needs the Shift the viewer already holds
                                        down(vkA, scanA), up(vkA, scanA)}));
  r.input.clearEvents();
  r.injector.releaseAllInput();
  EXPECT_EQ(r.input.keyEvents().size(), 2u) << "both Shift keys still count as held";
}

// The text limit is 64 bytes. 64 letters give 128 events, one down and one up each, and a 65-byte
// text is dropped whole rather than cut.
TEST(TypeText, LongestTextIsTypedAndOneByteMoreIsDroppedWhole) {
  Rig r;
  r.send(text(std::string(65, 'a')));
  EXPECT_TRUE(r.input.events().empty());
  r.send(text(std::string(64, 'a')));
  EXPECT_EQ(r.input.keyEvents().size(), 128u);
}

// Only keys and buttons still down are released, keys before buttons. KeyA and the right button
// were already let go, and a second call finds nothing left to release.
TEST(ReleaseAllInput, ReleasesHeldKeysAndButtonsOnce) {
  Rig r;
  r.send(key("keydown", "ControlLeft"));
  r.send(key("keydown", "KeyA"));
  r.send(key("keyup", "KeyA"));
  r.send(pointer("down", 0, 0));
  r.send(pointer("down", 0, 0, "middle"));
  r.send(pointer("down", 0, 0, "right"));
  r.send(pointer("up", 0, 0, "right"));
  r.input.clearEvents();

  r.injector.releaseAllInput();
  EXPECT_EQ(r.input.events(), (std::vector<FakeInput::Event>{up(0xA2, scanControlLeft),
                                                              Mouse{platform::mouseLeftUp, 0},
                                                              Mouse{platform::mouseMiddleUp, 0}}));
  r.input.clearEvents();
  r.injector.releaseAllInput();
  EXPECT_TRUE(r.input.events().empty());
}

}  // namespace
