// Input on Windows: the Win32 calls themselves.
#include <windows.h>

#include <cstddef>

#include "platform/input.h"

namespace platform {

namespace {

// The keyboard record SendInput reads on 64-bit Windows: type, padding, then KEYBDINPUT
// (vk, scan, flags, time, extra info) inside a union as large as MOUSEINPUT.
static_assert(sizeof(INPUT) == 40);
static_assert(offsetof(INPUT, ki) == 8);
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, wScan) == 10);
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, dwFlags) == 12);
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, dwExtraInfo) == 24);

static_assert(keyeventfExtended == KEYEVENTF_EXTENDEDKEY && keyeventfKeyUp == KEYEVENTF_KEYUP &&
              keyeventfUnicode == KEYEVENTF_UNICODE);
static_assert(mouseLeftDown == MOUSEEVENTF_LEFTDOWN && mouseLeftUp == MOUSEEVENTF_LEFTUP &&
              mouseRightDown == MOUSEEVENTF_RIGHTDOWN && mouseRightUp == MOUSEEVENTF_RIGHTUP &&
              mouseMiddleDown == MOUSEEVENTF_MIDDLEDOWN && mouseMiddleUp == MOUSEEVENTF_MIDDLEUP &&
              mouseWheel == MOUSEEVENTF_WHEEL && mouseHWheel == MOUSEEVENTF_HWHEEL);
static_assert(mapVkToScan == MAPVK_VK_TO_VSC && mapVkToChar == MAPVK_VK_TO_CHAR && vkCapital == VK_CAPITAL);

class WinInput final : public Input {
 public:
  void setCursorPos(int x, int y) override { SetCursorPos(x, y); }

  void mouseEvent(std::uint32_t flags, std::uint32_t data) override { mouse_event(flags, 0, 0, data, 0); }

  void sendKeyboard(const KeyboardInput& in) override {
    INPUT record{};
    record.type = INPUT_KEYBOARD;
    record.ki.wVk = in.vk;
    record.ki.wScan = in.scan;
    record.ki.dwFlags = in.flags;
    SendInput(1, &record, sizeof record);
  }

  std::uint32_t mapVirtualKey(std::uint32_t code, std::uint32_t mapType) override {
    return MapVirtualKeyW(code, mapType);
  }

  KeyboardLayout foregroundLayout() override {
    DWORD thread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    return reinterpret_cast<KeyboardLayout>(GetKeyboardLayout(thread));
  }

  std::int16_t vkKeyScanEx(char16_t ch, KeyboardLayout layout) override {
    return VkKeyScanExW(static_cast<WCHAR>(ch), reinterpret_cast<HKL>(layout));
  }

  std::uint32_t mapVirtualKeyEx(std::uint32_t code, std::uint32_t mapType, KeyboardLayout layout) override {
    return MapVirtualKeyExW(code, mapType, reinterpret_cast<HKL>(layout));
  }

  std::int16_t keyState(int vk) override { return GetKeyState(vk); }
};

}  // namespace

Input& input() {
  static WinInput backend;
  return backend;
}

}  // namespace platform
