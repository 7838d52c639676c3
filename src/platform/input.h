#pragma once
// Synthetic mouse and keyboard input, in the vocabulary of the Win32 calls the agent was designed
// around: virtual-key codes, scan codes, the KEYEVENTF_* and MOUSEEVENTF_* flags, and keyboard
// layouts queried like VkKeyScanExW and MapVirtualKeyExW. Other backends translate from these.
#include <cstdint>

namespace platform {

// Keyboard event flags (KEYEVENTF_*).
inline constexpr std::uint32_t keyeventfExtended = 0x0001;
inline constexpr std::uint32_t keyeventfKeyUp = 0x0002;
inline constexpr std::uint32_t keyeventfUnicode = 0x0004;

// Mouse event flags (MOUSEEVENTF_*).
inline constexpr std::uint32_t mouseLeftDown = 0x0002;
inline constexpr std::uint32_t mouseLeftUp = 0x0004;
inline constexpr std::uint32_t mouseRightDown = 0x0008;
inline constexpr std::uint32_t mouseRightUp = 0x0010;
inline constexpr std::uint32_t mouseMiddleDown = 0x0020;
inline constexpr std::uint32_t mouseMiddleUp = 0x0040;
inline constexpr std::uint32_t mouseWheel = 0x0800;
inline constexpr std::uint32_t mouseHWheel = 0x1000;

// MapVirtualKey translations (MAPVK_*).
inline constexpr std::uint32_t mapVkToScan = 0;
inline constexpr std::uint32_t mapVkToChar = 2;
// Set in a MAPVK_VK_TO_CHAR answer when the key is a dead key.
inline constexpr std::uint32_t deadKeyBit = 0x80000000u;

// The Caps Lock virtual key, and the GetKeyState bit that says a lock key is on.
inline constexpr int vkCapital = 0x14;
inline constexpr std::int16_t keyToggled = 0x0001;

// The keyboard part of one SendInput record. With keyeventfUnicode, `vk` is 0 and `scan` holds one
// UTF-16 unit of the character to type.
struct KeyboardInput {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  bool operator==(const KeyboardInput&) const = default;
};

// A keyboard layout handle (HKL).
using KeyboardLayout = std::uintptr_t;

class Input {
 public:
  virtual ~Input() = default;

  // SetCursorPos: the pointer to (x, y) in virtual-desktop pixels.
  virtual void setCursorPos(int x, int y) = 0;
  // mouse_event with no movement: button and wheel flags, and the wheel amount in `data`
  // (120 per notch, negative values as their two's complement).
  virtual void mouseEvent(std::uint32_t flags, std::uint32_t data) = 0;
  // SendInput of one keyboard record.
  virtual void sendKeyboard(const KeyboardInput& in) = 0;

  // MapVirtualKeyW with the layout of this thread.
  virtual std::uint32_t mapVirtualKey(std::uint32_t code, std::uint32_t mapType) = 0;
  // GetKeyboardLayout of the thread that owns the window in front.
  virtual KeyboardLayout foregroundLayout() = 0;
  // VkKeyScanExW: the virtual key in the low byte and the shift state in the high byte
  // (1 Shift, 2 Control, 4 Alt, 8/16/32 the layout's own); -1 when no key types `ch`.
  virtual std::int16_t vkKeyScanEx(char16_t ch, KeyboardLayout layout) = 0;
  // MapVirtualKeyExW.
  virtual std::uint32_t mapVirtualKeyEx(std::uint32_t code, std::uint32_t mapType, KeyboardLayout layout) = 0;
  // GetKeyState: the high bit set while the key is down, keyToggled while a lock key is on.
  virtual std::int16_t keyState(int vk) = 0;
};

// The backend of this build.
Input& input();

}  // namespace platform
