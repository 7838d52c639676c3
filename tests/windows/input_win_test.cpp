// Synthetic input into a window of the test's own: the pointer, the buttons and wheels, keys, text
// typed through the agent's injector, and the keyboard-layout queries.
#include <gtest/gtest.h>

#include "agent/input.h"
#include "agent/monitors.h"
#include "platform/input.h"
#include "support/fake_clock.h"
#include "support/input_checks.h"
#include "windows/test_window.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TestWindow;

// SetUp waits until the window is painted and in front, so every test's input goes to it.
class WinInputTest : public ::testing::Test {
 protected:
  // Covers the place the pointer is sent to, and has the keyboard.
  TestWindow window_{{50, 40, 450, 340}, RGB(0, 0, 0), RGB(255, 255, 255)};

  void SetUp() override {
    ASSERT_NE(window_.handle(), nullptr);
    ASSERT_TRUE(window_.pumpUntil([&] { return window_.painted && GetForegroundWindow() == window_.handle(); }))
        << "the test window never came to the front";
  }
};

TEST_F(WinInputTest, PointerLandsWhereAsked) {
  // Points inside the window's rectangle: near its start, the middle, and one pixel short of its
  // far corner.
  for (POINT want : {POINT{60, 50}, POINT{249, 190}, POINT{449, 339}}) {
    platform::input().setCursorPos(want.x, want.y);
    POINT at{};
    ASSERT_TRUE(GetCursorPos(&at));
    EXPECT_EQ(std::pair(at.x, at.y), std::pair(want.x, want.y));
  }
}

TEST_F(WinInputTest, ButtonsAndWheelsReachTheWindowUnderThePointer) {
  // Screen (150, 140) less the window's origin (50, 40) is (100, 100).
  platform::input().setCursorPos(150, 140);  // (100, 100) in the window
  struct Case {
    std::uint32_t flags, data;
    UINT message;
    short wheel;
  };
  const Case cases[] = {
      {platform::mouseLeftDown, 0, WM_LBUTTONDOWN, 0},
      {platform::mouseLeftUp, 0, WM_LBUTTONUP, 0},
      {platform::mouseRightDown, 0, WM_RBUTTONDOWN, 0},
      {platform::mouseRightUp, 0, WM_RBUTTONUP, 0},
      {platform::mouseMiddleDown, 0, WM_MBUTTONDOWN, 0},
      {platform::mouseMiddleUp, 0, WM_MBUTTONUP, 0},
      {platform::mouseWheel, 240, WM_MOUSEWHEEL, 240},
      {platform::mouseWheel, static_cast<std::uint32_t>(-120), WM_MOUSEWHEEL, -120},
  };
  for (const Case& c : cases) {
    // Only this event's messages count; moves are skipped because placing the pointer and pressing
    // buttons can bring WM_MOUSEMOVE too.
    window_.mouse.clear();
    platform::input().mouseEvent(c.flags, c.data);
    const TestWindow::MouseMessage* got = nullptr;
    window_.pumpUntil([&] {
      // got ends as the last message that is not a move.
      for (const auto& m : window_.mouse)
        if (m.message != WM_MOUSEMOVE) got = &m;
      return got != nullptr;
    });
    ASSERT_NE(got, nullptr) << "flags " << c.flags;
    EXPECT_EQ(got->message, c.message) << "flags " << c.flags;
    EXPECT_EQ(std::pair(got->client.x, got->client.y), std::pair(100L, 100L)) << "flags " << c.flags;
    EXPECT_EQ(got->wheel, c.wheel) << "flags " << c.flags;
  }
}

// The viewer's pointer, in the pixels of the frame it saw, lands on the matching screen pixel.
TEST_F(WinInputTest, ViewerPointerIsMappedOntoTheMonitor) {
  testing_support::FakeClock clock;
  brevanta::Monitors monitors(platform::screen(), clock);
  brevanta::InputInjector injector(monitors, platform::input(), clock);
  platform::Rect screen = monitors.activeMonitor();
  wire::Message m;
  m.Type = "input";
  m.Action = "move";
  m.X = 250;  // the middle of a frame half the screen's size
  m.Y = 200;
  // The frame is half the screen's size, so positions double: 250 becomes 500 and 200 becomes 400,
  // with one pixel allowed for rounding.
  injector.injectInput(m, screen.width() / 2, screen.height() / 2);
  POINT at{};
  ASSERT_TRUE(GetCursorPos(&at));
  EXPECT_NEAR(at.x, 500, 1);
  EXPECT_NEAR(at.y, 400, 1);
}

TEST_F(WinInputTest, TextIsTypedByKeyOrAsUnicode) {
  testing_support::typeWithInjector(platform::input(), testing_support::mixedText);
  std::u16string want;
  for (char32_t c : std::u32string(testing_support::mixedTextChars)) {
    if (c < 0x10000) {
      want.push_back(static_cast<char16_t>(c));
    } else {  // a surrogate pair
      // For U+1F600: 0x1F600 - 0x10000 = 0xF600; 0xF600 >> 10 = 0x3D gives 0xD83D and 0xF600 &
      // 0x3FF = 0x200 gives 0xDE00.
      want.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      want.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  // Waits for as many UTF-16 units as expected, then compares exactly.
  EXPECT_TRUE(window_.pumpUntil([&] { return window_.typed.size() >= want.size(); }));
  EXPECT_EQ(window_.typed, want);
}

TEST_F(WinInputTest, LayoutQueriesAnswerForTheWindowInFront) {
  platform::Input& in = platform::input();
  platform::KeyboardLayout layout = in.foregroundLayout();
  ASSERT_NE(layout, 0u);
  EXPECT_EQ(layout, reinterpret_cast<platform::KeyboardLayout>(GetKeyboardLayout(0)))
      << "the window in front is this thread's";
  struct Case {
    char16_t ch;
    std::int16_t res;
  };
  // VkKeyScanEx results: the low byte is the virtual key and the high byte the shift state, so
  // 0x141 is 'A' with Shift; these values, 0xBA for ';' among them, hold for a US layout.
  const Case cases[] = {
      {u'a', 0x41}, {u'A', 0x141}, {u'1', 0x31}, {u'!', 0x131}, {u';', 0xBA}, {u':', 0x1BA}, {u' ', 0x20},
  };
  for (const Case& c : cases)
    EXPECT_EQ(in.vkKeyScanEx(c.ch, layout), c.res) << "U+" << std::hex << static_cast<unsigned>(c.ch);
  // Scan code 0x1E is the A key's; for letters mapVkToChar gives the upper case; 0x1C is Enter's
  // scan code.
  EXPECT_EQ(in.mapVirtualKeyEx(0x41, platform::mapVkToScan, layout), 0x1Eu);
  EXPECT_EQ(in.mapVirtualKeyEx(0x41, platform::mapVkToChar, layout), static_cast<std::uint32_t>('A'));
  EXPECT_EQ(in.mapVirtualKey(0x0D, platform::mapVkToScan), 0x1Cu);
}

TEST_F(WinInputTest, VirtualKeysArriveAsCharacters) {
  platform::Input& in = platform::input();
  // 'Q', '7' and Space, each pressed and released with no Shift, so the letter arrives lower case.
  for (std::uint16_t vk : {std::uint16_t{0x51}, std::uint16_t{0x37}, std::uint16_t{0x20}}) {
    in.sendKeyboard({vk, 0, 0});
    in.sendKeyboard({vk, 0, platform::keyeventfKeyUp});
  }
  EXPECT_TRUE(window_.pumpUntil([&] { return window_.typed.size() >= 3; }));
  EXPECT_EQ(window_.typed, u"q7 ");
}

// The pump's condition is never true, so each call just takes in messages for 50ms, which is what
// moves the thread's key state.
TEST_F(WinInputTest, CapsLockStateFollowsTheLockKey) {
  // The thread's key state follows the messages it has taken in.
  testing_support::expectCapsLockToggles(platform::input(), [&] { window_.pumpUntil([] { return false; }, 50ms); });
}

}  // namespace
