#include "agent/input.h"

#include <algorithm>

#include "util/unicode_classes.h"
#include "util/utf8.h"

namespace brevanta {

namespace {

constexpr WinKey shiftLeft{0xA0, false}, shiftRight{0xA1, false};

// Letters in the Unicode sense: Caps Lock changes what their keys type.
using util::isLetter;

}  // namespace

CharPlan planChar(std::int16_t res, bool dead, bool otherModsHeld) {
  constexpr unsigned modControl = 2, modAlt = 4, modsOfTheLayout = 8 | 16 | 32, modShift = 1;
  auto bits = static_cast<std::uint16_t>(res);
  std::uint16_t vk = bits & 0xFF;
  unsigned mods = bits >> 8;
  if (res == -1 || vk == 0xFF || (mods & (modControl | modAlt | modsOfTheLayout)) != 0 || dead || otherModsHeld)
    return {0, false, true};
  return {vk, (mods & modShift) != 0, false};
}

std::uint32_t mouseButtonFlag(std::string_view button, bool down) {
  if (button == "right") return down ? platform::mouseRightDown : platform::mouseRightUp;
  if (button == "middle") return down ? platform::mouseMiddleDown : platform::mouseMiddleUp;
  return down ? platform::mouseLeftDown : platform::mouseLeftUp;
}

std::int64_t wheelDelta(std::int64_t delta) { return std::clamp(delta, -maxWheelDelta, maxWheelDelta); }

void InputInjector::injectInput(const wire::Message& m, std::int64_t frameW, std::int64_t frameH, std::stop_token stop) {
  std::lock_guard lock(inputMu);
  const std::string& action = m.Action;
  if (action == "move" || action == "down" || action == "up" || action == "wheel" || action == "hwheel") {
    mouse(m, frameW, frameH);
  } else if (action == "keydown" || action == "keyup") {
    auto k = windowsKey(m.Key);
    if (!k) return;
    bool up = action == "keyup";
    if (up)
      pressedKeys.erase(*k);
    else
      pressedKeys.insert(*k);
    sendKey(*k, up);
  } else if (action == "text") {
    if (m.Text.size() > maxInputText) return;
    typeText(m.Text, stop);
  }
}

void InputInjector::mouse(const wire::Message& m, std::int64_t frameW, std::int64_t frameH) {
  platform::Rect mon = monitors_.activeMonitor();
  std::int64_t mw = mon.width(), mh = mon.height();
  if (frameW <= 0 || frameH <= 0 || mw <= 0 || mh <= 0) return;
  // Positions outside the frame end up on its edge either way; bounding them first keeps the
  // products in range.
  std::int64_t x = std::clamp(mw * std::clamp(m.X, std::int64_t{0}, frameW) / frameW, std::int64_t{0}, mw - 1);
  std::int64_t y = std::clamp(mh * std::clamp(m.Y, std::int64_t{0}, frameH) / frameH, std::int64_t{0}, mh - 1);
  input_.setCursorPos(static_cast<int>(mon.L + x), static_cast<int>(mon.T + y));

  const std::string& action = m.Action;
  if (action == "down" || action == "up") {
    bool down = action == "down";
    bool& pressed = m.Key == "right" ? rightPressed : m.Key == "middle" ? middlePressed : leftPressed;
    pressed = down;
    input_.mouseEvent(mouseButtonFlag(m.Key, down), 0);
  } else if (action == "wheel" || action == "hwheel") {
    auto data = static_cast<std::uint32_t>(static_cast<std::int32_t>(wheelDelta(m.Delta)));
    input_.mouseEvent(action == "wheel" ? platform::mouseWheel : platform::mouseHWheel, data);
  }
}

void InputInjector::sendKey(WinKey k, bool up) {
  auto scan = static_cast<std::uint16_t>(input_.mapVirtualKey(k.vk, platform::mapVkToScan));
  std::uint32_t flags = (k.extended ? platform::keyeventfExtended : 0) | (up ? platform::keyeventfKeyUp : 0);
  input_.sendKeyboard({k.vk, scan, flags});
}

bool InputInjector::holds(std::string_view keyName) const {
  auto k = windowsKey(keyName);
  return k && pressedKeys.contains(*k);
}

void InputInjector::typeText(std::string_view text, std::stop_token stop) {
  // Taken once per text: the viewer's modifiers and the layout do not change while we type.
  const platform::KeyboardLayout layout = input_.foregroundLayout();
  const bool shiftHeld = pressedKeys.contains(shiftLeft) || pressedKeys.contains(shiftRight);
  const bool others = holds("ControlLeft") || holds("ControlRight") || holds("AltLeft") || holds("AltRight") ||
                      holds("MetaLeft") || holds("MetaRight");
  const bool capsLock = (input_.keyState(platform::vkCapital) & platform::keyToggled) != 0;

  for (char32_t r : util::decodeUTF8(text)) {
    if (stop.stop_requested()) return;  // the session has ended: the rest of the text is not typed
    CharPlan plan{0, false, true};
    // With Caps Lock on, a letter's key would type the other case: letters go as Unicode then.
    if (r >= 0x20 && r <= 0xFFFF && !(capsLock && isLetter(r))) {
      std::int16_t res = input_.vkKeyScanEx(static_cast<char16_t>(r), layout);
      bool dead = false;
      if (res != -1) {
        auto vk = static_cast<std::uint32_t>(static_cast<std::uint16_t>(res) & 0xFF);
        dead = (input_.mapVirtualKeyEx(vk, platform::mapVkToChar, layout) & platform::deadKeyBit) != 0;
      }
      plan = planChar(res, dead, others);
    }
    if (plan.unicode)
      typeUnicode(r);
    else
      typeByKey(plan, shiftHeld);
  }
}

void InputInjector::typeUnicode(char32_t r) {
  std::uint16_t units[2];
  int n = 1;
  if (r > 0xFFFF) {
    char32_t v = r - 0x10000;
    units[0] = static_cast<std::uint16_t>(0xD800 + (v >> 10));
    units[1] = static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF));
    n = 2;
  } else {
    units[0] = static_cast<std::uint16_t>(r);
  }
  for (int i = 0; i < n; ++i) {
    input_.sendKeyboard({0, units[i], platform::keyeventfUnicode});
    input_.sendKeyboard({0, units[i], platform::keyeventfUnicode | platform::keyeventfKeyUp});
  }
  clock_.sleepFor(unicodeGap);
}

void InputInjector::typeByKey(const CharPlan& plan, bool shiftHeld) {
  const WinKey key{plan.vk, false};
  auto press = [&] {
    sendKey(key, false);
    clock_.sleepFor(keyGap);
    sendKey(key, true);
    clock_.sleepFor(keyGap);
  };
  if (plan.shift && !shiftHeld) {
    sendKey(shiftLeft, false);
    clock_.sleepFor(keyGap);
    press();
    sendKey(shiftLeft, true);
    clock_.sleepFor(keyGap);
  } else if (!plan.shift && shiftHeld) {
    // Lift the viewer's Shift for this one key and put it back, leaving pressedKeys as it was.
    const WinKey shifts[] = {shiftLeft, shiftRight};
    for (WinKey s : shifts)
      if (pressedKeys.contains(s)) sendKey(s, true);
    clock_.sleepFor(keyGap);
    press();
    for (WinKey s : shifts)
      if (pressedKeys.contains(s)) sendKey(s, false);
    clock_.sleepFor(keyGap);
  } else {
    press();
  }
}

void InputInjector::releaseAllInput() {
  std::lock_guard lock(inputMu);
  for (WinKey k : pressedKeys) sendKey(k, true);
  pressedKeys.clear();
  const std::pair<bool*, std::uint32_t> buttons[] = {
      {&leftPressed, platform::mouseLeftUp}, {&rightPressed, platform::mouseRightUp}, {&middlePressed, platform::mouseMiddleUp}};
  for (auto [pressed, upFlag] : buttons) {
    if (!*pressed) continue;
    *pressed = false;
    input_.mouseEvent(upFlag, 0);
  }
}

}  // namespace brevanta
