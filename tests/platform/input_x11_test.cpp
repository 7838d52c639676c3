// The X11 input backend against a real X server: run under scripts/with-xvfb (skipped without DISPLAY).
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would rewrite its identifiers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "platform/input.h"
#include "support/input_checks.h"

namespace {

using namespace std::chrono_literals;
using platform::KeyboardInput;

// A window over the whole screen that has the keyboard focus, seen from a connection of the
// test's own.
class X11InputTest : public ::testing::Test {
 protected:
  // Covers the whole root window with a window of the test's own and gives it the focus, so clicks
  // and keys from the backend land there and are read back here.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    Window root = DefaultRootWindow(dpy_);
    XWindowAttributes rootAttrs{};
    XGetWindowAttributes(dpy_, root, &rootAttrs);
    width_ = rootAttrs.width;
    height_ = rootAttrs.height;
    win_ = XCreateSimpleWindow(dpy_, root, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0, 0, 0);
    // StructureNotifyMask is needed for the MapNotify awaited below; key and button presses are
    // what the tests read.
    XSelectInput(dpy_, win_, KeyPressMask | ButtonPressMask | StructureNotifyMask);
    XMapWindow(dpy_, win_);
    // The map must be waited for, because X refuses focus for a window that is not yet viewable.
    ASSERT_TRUE(next(MapNotify)) << "the window never appeared";
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    // XSync sends the focus request and waits for the server, so the backend's first input comes
    // after it.
    XSync(dpy_, False);
  }

  void TearDown() override {
    if (!dpy_) return;
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }

  // The next event of `type` on our window, waiting at most `limit`; keyboard map changes on the
  // way are taken in so that keys read afterwards see the current map.
  std::optional<XEvent> next(int type, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (XPending(dpy_) > 0) {
        XEvent ev{};
        XNextEvent(dpy_, &ev);
        // Without this refresh, XLookupKeysym would use the old map, and a key the backend just
        // remapped would read as its previous keysym.
        if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
        // Events of any other type are dropped, not kept for later calls.
        if (ev.type == type) return ev;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
      // Blocks on the connection's socket for the time left, so an arriving event wakes the loop
      // at once and XPending reads it in.
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  // The keysym of the next key pressed that is not a modifier, at the shift level its state selects.
  KeySym nextKeysym() {
    for (;;) {
      std::optional<XEvent> ev = next(KeyPress);
      if (!ev) return NoSymbol;
      // Column 1 is the key's shifted symbol; only Shift chooses it, so Lock and other modifiers
      // play no part.
      KeySym sym = XLookupKeysym(&ev->xkey, (ev->xkey.state & ShiftMask) ? 1 : 0);
      if (!IsModifierKey(sym)) return sym;
    }
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
  int width_ = 0, height_ = 0;
};

// The character a keysym stands for, as the backend assigns them.
char32_t charOf(KeySym sym) {
  // Keysyms in the 0x01000000 range carry the Unicode code point in their low 24 bits, so
  // 0x010020AC gives U+20AC. Other keysyms are taken as the code point itself, which fits Latin-1
  // ones.
  if ((sym & 0xFF000000) == 0x01000000) return static_cast<char32_t>(sym & 0xFFFFFF);
  return static_cast<char32_t>(sym);
}

TEST_F(X11InputTest, PointerLandsWhereAsked) {
  // Both screen corners and one point inside; width_ - 1 and height_ - 1 are the last pixels.
  const std::pair<int, int> targets[] = {{0, 0}, {123, 456}, {width_ - 1, height_ - 1}};
  for (auto [x, y] : targets) {
    platform::input().setCursorPos(x, y);
    Window rootOut = 0, child = 0;
    int rx = -1, ry = -1, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &rootOut, &child, &rx, &ry, &wx, &wy, &mask);
    // Compares the root coordinates XQueryPointer returns, so the test window's own position plays
    // no part.
    EXPECT_EQ(std::pair(rx, ry), std::pair(x, y));
  }
}

TEST_F(X11InputTest, ButtonsAndBothWheelsReachTheWindow) {
  platform::input().setCursorPos(width_ / 2, height_ / 2);
  struct Case {
    const char* name;
    std::uint32_t flags, data;
    std::vector<unsigned> buttons;
    std::uint32_t release;
  };
  // Wheel data is in units of 120 per notch. 240 gives two presses of button 4, and -120 is passed
  // as its two's-complement uint32 for button 5. The horizontal wheel maps left to 6 and right to
  // 7.
  const Case cases[] = {
      {"left", platform::mouseLeftDown, 0, {1}, platform::mouseLeftUp},
      {"middle", platform::mouseMiddleDown, 0, {2}, platform::mouseMiddleUp},
      {"right", platform::mouseRightDown, 0, {3}, platform::mouseRightUp},
      {"two notches away", platform::mouseWheel, 240, {4, 4}, 0},
      {"one notch toward", platform::mouseWheel, static_cast<std::uint32_t>(-120), {5}, 0},
      {"right", platform::mouseHWheel, 120, {7}, 0},
      {"left", platform::mouseHWheel, static_cast<std::uint32_t>(-120), {6}, 0},
  };
  for (const Case& c : cases) {
    platform::input().mouseEvent(c.flags, c.data);
    // Buttons send their release right after the press. Wheel cases have none, because X reports
    // each notch as a button press of its own.
    if (c.release) platform::input().mouseEvent(c.release, 0);
    for (unsigned button : c.buttons) {
      std::optional<XEvent> ev = next(ButtonPress);
      ASSERT_TRUE(ev) << c.name;
      EXPECT_EQ(ev->xbutton.button, button) << c.name;
    }
  }
  // Half notches add up to one.
  platform::input().mouseEvent(platform::mouseWheel, 60);
  platform::input().mouseEvent(platform::mouseWheel, 60);
  std::optional<XEvent> ev = next(ButtonPress);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->xbutton.button, 4u);
}

TEST_F(X11InputTest, VirtualKeysArriveAsTheirKeysyms) {
  struct Case {
    std::uint16_t vk;
    std::uint32_t flags;
    KeySym sym;
  };
  // The extended flag picks between keys that share a virtual-key code: 0x26 with it is the arrow
  // Up and without it the keypad's Up. Likewise 0x0D with it is keypad Enter.
  const Case cases[] = {
      {0x51, 0, XK_q},
      {0x37, 0, XK_7},
      {0x26, platform::keyeventfExtended, XK_Up},
      {0x26, 0, XK_KP_Up},
      {0x0D, 0, XK_Return},
      {0x0D, platform::keyeventfExtended, XK_KP_Enter},
      {0x6F, platform::keyeventfExtended, XK_KP_Divide},
      {0xBA, 0, XK_semicolon},
      {0x7B, 0, XK_F12},
  };
  for (const Case& c : cases) {
    platform::input().sendKeyboard({c.vk, 0, c.flags});
    platform::input().sendKeyboard({c.vk, 0, c.flags | platform::keyeventfKeyUp});
    // nextKeysym takes the first non-modifier press, so an extra key left over from one case would
    // shift every later result.
    EXPECT_EQ(nextKeysym(), c.sym) << "VK " << c.vk << " flags " << c.flags;
  }
}

TEST_F(X11InputTest, TextIsTypedByKeyOrOnASpareKey) {
  testing_support::typeWithInjector(platform::input(), testing_support::mixedText);
  // Each character must come back in order, whether the backend found it on the keyboard map or
  // put it on a spare key.
  for (char32_t want : std::u32string(testing_support::mixedTextChars))
    EXPECT_EQ(charOf(nextKeysym()), want) << "U+" << std::hex << static_cast<std::uint32_t>(want);
}

TEST_F(X11InputTest, LayoutQueriesReadTheKeyboardMap) {
  platform::Input& in = platform::input();
  platform::KeyboardLayout layout = in.foregroundLayout();
  struct Case {
    char16_t ch;
    std::int16_t res;
  };
  // Results carry the shift state above the key code: 0x141 is 'A' on the 0x41 key plus 0x100 for
  // Shift, and 0x1BA is ':' on the semicolon key. -1 means the character is on no key in the
  // current map.
  const Case cases[] = {
      {u'a', 0x41}, {u'A', 0x141}, {u'1', 0x31}, {u'!', 0x131}, {u';', 0xBA}, {u':', 0x1BA}, {u' ', 0x20},
      {u'\u00e9', -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(in.vkKeyScanEx(c.ch, layout), c.res) << "U+" << std::hex << static_cast<unsigned>(c.ch);
  // The character from the 'a' key must not carry the dead-key bit.
  EXPECT_EQ(in.mapVirtualKeyEx(0x41, platform::mapVkToChar, layout) & platform::deadKeyBit, 0u);
}

TEST_F(X11InputTest, CapsLockStateFollowsTheLockKey) {
  testing_support::expectCapsLockToggles(platform::input(), [] {});
}

}  // namespace
