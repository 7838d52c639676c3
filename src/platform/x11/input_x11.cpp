// Input on X11: XTest events on a display connection of our own. Virtual keys become keysyms and
// then the keycodes of the current keyboard map; characters the map lacks are typed on a spare
// keycode that is given the character's keysym for the purpose. The layout queries are answered
// from the XKB keyboard description of the current group.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <bit>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/input.h"

namespace platform {

namespace {

constexpr int wheelNotch = 120;
constexpr unsigned buttonLeft = 1, buttonMiddle = 2, buttonRight = 3;
constexpr unsigned wheelUp = 4, wheelDown = 5, wheelLeft = 6, wheelRight = 7;
// VkKeyScanExW shift-state bits; a key that needs AltGr reports Control and Alt, as on Windows.
constexpr int shiftStateShift = 1, shiftStateControl = 2, shiftStateAlt = 4, shiftStateAltGr = 6;

// The keysyms a virtual key may stand for, the preferred first. Without the extended flag the
// navigation keys and Enter are the numeric keypad's, as on a PC keyboard.
std::vector<KeySym> keysymsOf(std::uint32_t vk, bool extended) {
  if (vk >= 'A' && vk <= 'Z') return {XK_a + (vk - 'A')};
  if (vk >= '0' && vk <= '9') return {XK_0 + (vk - '0')};
  if (vk >= 0x60 && vk <= 0x69) return {XK_KP_0 + (vk - 0x60)};
  if (vk >= 0x70 && vk <= 0x87) return {XK_F1 + (vk - 0x70)};
  auto pick = [extended](KeySym ifExtended, KeySym otherwise) {
    return std::vector<KeySym>{extended ? ifExtended : otherwise};
  };
  switch (vk) {
    case 0x08: return {XK_BackSpace};
    case 0x09: return {XK_Tab};
    case 0x0D: return pick(XK_KP_Enter, XK_Return);  // the keypad's Enter is the extended one
    case 0x10: return {XK_Shift_L};
    case 0x11: return pick(XK_Control_R, XK_Control_L);
    case 0x12: return extended ? std::vector<KeySym>{XK_Alt_R, XK_ISO_Level3_Shift} : std::vector<KeySym>{XK_Alt_L};
    case 0x13: return {XK_Pause};
    case 0x14: return {XK_Caps_Lock};
    case 0x1B: return {XK_Escape};
    case 0x20: return {XK_space};
    case 0x21: return pick(XK_Prior, XK_KP_Prior);
    case 0x22: return pick(XK_Next, XK_KP_Next);
    case 0x23: return pick(XK_End, XK_KP_End);
    case 0x24: return pick(XK_Home, XK_KP_Home);
    case 0x25: return pick(XK_Left, XK_KP_Left);
    case 0x26: return pick(XK_Up, XK_KP_Up);
    case 0x27: return pick(XK_Right, XK_KP_Right);
    case 0x28: return pick(XK_Down, XK_KP_Down);
    case 0x2C: return {XK_Print};
    case 0x2D: return pick(XK_Insert, XK_KP_Insert);
    case 0x2E: return pick(XK_Delete, XK_KP_Delete);
    case 0x5B: return {XK_Super_L};
    case 0x5C: return {XK_Super_R};
    case 0x5D: return {XK_Menu};
    case 0x6A: return {XK_KP_Multiply};
    case 0x6B: return {XK_KP_Add};
    case 0x6C: return {XK_KP_Separator};
    case 0x6D: return {XK_KP_Subtract};
    case 0x6E: return {XK_KP_Decimal};
    case 0x6F: return {XK_KP_Divide};
    case 0x90: return {XK_Num_Lock};
    case 0x91: return {XK_Scroll_Lock};
    case 0xA0: return {XK_Shift_L};
    case 0xA1: return {XK_Shift_R};
    case 0xA2: return {XK_Control_L};
    case 0xA3: return {XK_Control_R};
    case 0xA4: return {XK_Alt_L};
    case 0xA5: return {XK_Alt_R, XK_ISO_Level3_Shift};  // AltGr where the layout has one
    case 0xBA: return {XK_semicolon};
    case 0xBB: return {XK_equal};
    case 0xBC: return {XK_comma};
    case 0xBD: return {XK_minus};
    case 0xBE: return {XK_period};
    case 0xBF: return {XK_slash};
    case 0xC0: return {XK_grave};
    case 0xDB: return {XK_bracketleft};
    case 0xDC: return {XK_backslash};
    case 0xDD: return {XK_bracketright};
    case 0xDE: return {XK_apostrophe};
    case 0xE2: return {XK_less};  // the key between left Shift and Z on ISO keyboards
    default: return {};
  }
}

// The virtual key of a character keysym, for the keys VkKeyScanExW can name.
std::optional<std::uint32_t> vkOfKeysym(KeySym sym) {
  static const std::map<KeySym, std::uint32_t> reverse = [] {
    std::map<KeySym, std::uint32_t> m;
    for (std::uint32_t vk = 1; vk < 0xFF; ++vk)
      for (KeySym s : keysymsOf(vk, false)) m.emplace(s, vk);
    return m;
  }();
  auto it = reverse.find(sym);
  if (it == reverse.end()) return std::nullopt;
  return it->second;
}

// Keysyms of Unicode characters: Latin-1 ones are their own code, the rest carry 0x01000000.
KeySym keysymOfChar(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000 | c;
}

std::uint32_t charOfKeysym(KeySym sym) {
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return static_cast<std::uint32_t>(sym);
  if ((sym & 0xFF000000) == 0x01000000) return static_cast<std::uint32_t>(sym & 0x00FFFFFF);
  return 0;
}

bool isDeadKeysym(KeySym sym) { return sym >= XK_dead_grave && sym <= XK_dead_greek; }

bool isHighSurrogate(std::uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(std::uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

class X11Input final : public Input {
 public:
  X11Input() = default;
  X11Input(const X11Input&) = delete;
  X11Input& operator=(const X11Input&) = delete;

  void setCursorPos(int x, int y) override {
    std::lock_guard lock(mu_);
    if (!connect()) return;
    XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, CurrentTime);
    XSync(dpy_, False);
  }

  void mouseEvent(std::uint32_t flags, std::uint32_t data) override {
    std::lock_guard lock(mu_);
    if (!connect()) return;
    // The order Windows handles the flags of one event in.
    const std::pair<std::uint32_t, std::pair<unsigned, bool>> buttons[] = {
        {mouseLeftDown, {buttonLeft, true}},     {mouseLeftUp, {buttonLeft, false}},
        {mouseRightDown, {buttonRight, true}},   {mouseRightUp, {buttonRight, false}},
        {mouseMiddleDown, {buttonMiddle, true}}, {mouseMiddleUp, {buttonMiddle, false}},
    };
    for (auto [flag, action] : buttons)
      if (flags & flag) XTestFakeButtonEvent(dpy_, action.first, action.second, CurrentTime);
    auto amount = static_cast<std::int32_t>(data);
    if (flags & mouseWheel) wheel(verticalRest_, amount, wheelUp, wheelDown);
    if (flags & mouseHWheel) wheel(horizontalRest_, amount, wheelRight, wheelLeft);
    XSync(dpy_, False);
  }

  void sendKeyboard(const KeyboardInput& in) override {
    std::lock_guard lock(mu_);
    if (!connect()) return;
    const bool down = (in.flags & keyeventfKeyUp) == 0;
    if (in.flags & keyeventfUnicode) {
      unicodeUnit(in.scan, down);
    } else {
      KeyCode code = keycodeOf(in.vk, (in.flags & keyeventfExtended) != 0);
      if (code == 0) code = spareFor(keysymsOf(in.vk, (in.flags & keyeventfExtended) != 0));
      if (code != 0) XTestFakeKeyEvent(dpy_, code, down, CurrentTime);
    }
    XSync(dpy_, False);
  }

  // On X11 the scan code of a key is its keycode.
  std::uint32_t mapVirtualKey(std::uint32_t code, std::uint32_t mapType) override {
    std::lock_guard lock(mu_);
    if (mapType != mapVkToScan || !connect()) return 0;
    return keycodeOf(code, false);
  }

  // The layout of X11 is the keyboard's current XKB group. Taking it refreshes our copy of the
  // keyboard description, which the next queries read.
  KeyboardLayout foregroundLayout() override {
    std::lock_guard lock(mu_);
    if (!connect()) return 0;
    refreshDescription();
    XkbStateRec state{};
    XkbGetState(dpy_, XkbUseCoreKbd, &state);
    return state.group;
  }

  std::int16_t vkKeyScanEx(char16_t ch, KeyboardLayout layout) override {
    std::lock_guard lock(mu_);
    if (!connect() || !description()) return -1;
    const KeySym wanted = keysymOfChar(ch);
    const int group = static_cast<int>(layout);
    // Fewer modifiers first: a character on two keys is typed with the simpler one.
    for (int level = 0; level < XkbMaxShiftLevel; ++level) {
      for (int kc = desc_->min_key_code; kc <= desc_->max_key_code; ++kc) {
        auto key = static_cast<KeyCode>(kc);
        if (symAt(key, group, level) != wanted) continue;
        std::optional<std::uint32_t> vk = virtualKeyOf(key, group);
        std::optional<int> state = shiftStateOf(key, group, level);
        if (vk && state) return static_cast<std::int16_t>((*state << 8) | static_cast<int>(*vk));
      }
    }
    return -1;
  }

  // MAPVK_VK_TO_CHAR: the character the key types unshifted, with the dead-key bit for a dead key.
  std::uint32_t mapVirtualKeyEx(std::uint32_t code, std::uint32_t mapType, KeyboardLayout layout) override {
    std::lock_guard lock(mu_);
    if (!connect()) return 0;
    if (mapType == mapVkToScan) return keycodeOf(code, false);
    if (mapType != mapVkToChar || !description()) return 0;
    KeyCode key = keycodeOf(code, false);
    if (key == 0) return 0;
    KeySym sym = symAt(key, static_cast<int>(layout), 0);
    if (isDeadKeysym(sym)) return deadKeyBit;
    return charOfKeysym(sym);
  }

  std::int16_t keyState(int vk) override {
    std::lock_guard lock(mu_);
    if (!connect() || vk < 0) return 0;
    std::uint16_t state = 0;
    if (KeyCode key = keycodeOf(static_cast<std::uint32_t>(vk), false); key != 0) {
      char keys[32] = {};
      XQueryKeymap(dpy_, keys);
      if (keys[key / 8] & (1 << (key % 8))) state |= 0x8000;
    }
    if (vk == vkCapital) {
      XkbStateRec xkb{};
      XkbGetState(dpy_, XkbUseCoreKbd, &xkb);
      if (xkb.locked_mods & LockMask) state |= static_cast<std::uint16_t>(keyToggled);
    }
    return static_cast<std::int16_t>(state);
  }

 private:
  bool connect() {
    if (dpy_) return true;
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy_, &event, &error, &major, &minor)) {
      XCloseDisplay(dpy_);
      dpy_ = nullptr;
      return false;
    }
    findSpareKeycodes();
    return true;
  }

  // Keycodes the keyboard map leaves empty: ours to lend to characters it lacks.
  void findSpareKeycodes() {
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(dpy_, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &symsPerCode_);
    if (!map) return;
    for (int kc = minCode; kc <= maxCode; ++kc) {
      bool empty = true;
      for (int i = 0; i < symsPerCode_; ++i)
        if (map[(kc - minCode) * symsPerCode_ + i] != NoSymbol) empty = false;
      if (empty) spare_.push_back(static_cast<KeyCode>(kc));
    }
    XFree(map);
  }

  // A spare keycode that types `sym` at every shift level, lent out in turn so that a character
  // keeps its key while the window it went to may still be reading it.
  KeyCode spareFor(KeySym sym) {
    if (sym == NoSymbol || spare_.empty() || symsPerCode_ <= 0) return 0;
    if (auto it = lent_.find(sym); it != lent_.end()) return it->second;
    KeyCode code = spare_[nextSpare_];
    nextSpare_ = (nextSpare_ + 1) % spare_.size();
    std::erase_if(lent_, [code](const auto& entry) { return entry.second == code; });
    std::vector<KeySym> syms(static_cast<std::size_t>(symsPerCode_), sym);
    XChangeKeyboardMapping(dpy_, code, symsPerCode_, syms.data(), 1);
    XSync(dpy_, False);
    lent_[sym] = code;
    return code;
  }
  KeyCode spareFor(const std::vector<KeySym>& candidates) {
    return candidates.empty() ? KeyCode{0} : spareFor(candidates.front());
  }

  KeyCode keycodeOf(std::uint32_t vk, bool extended) {
    for (KeySym sym : keysymsOf(vk, extended))
      if (KeyCode code = XKeysymToKeycode(dpy_, sym); code != 0) return code;
    return 0;
  }

  // One UTF-16 unit of a character typed as Unicode: a high surrogate waits for its low half.
  void unicodeUnit(std::uint16_t unit, bool down) {
    char32_t c = unit;
    if (isHighSurrogate(unit)) {
      highSurrogate_ = unit;
      return;
    }
    if (isLowSurrogate(unit)) {
      if (highSurrogate_ == 0) return;
      c = 0x10000 + ((static_cast<char32_t>(highSurrogate_) - 0xD800) << 10) + (unit - 0xDC00u);
      if (!down) highSurrogate_ = 0;
    }
    if (KeyCode code = spareFor(keysymOfChar(c)); code != 0) XTestFakeKeyEvent(dpy_, code, down, CurrentTime);
  }

  // Each notch of 120 is one click of the wheel's button; smaller amounts add up.
  void wheel(int& rest, std::int32_t amount, unsigned positive, unsigned negative) {
    rest += amount;
    while (rest >= wheelNotch || rest <= -wheelNotch) {
      unsigned button = rest > 0 ? positive : negative;
      XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
      XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
      rest += rest > 0 ? -wheelNotch : wheelNotch;
    }
  }

  void refreshDescription() {
    if (desc_) XkbFreeKeyboard(desc_, 0, True);
    desc_ = XkbGetMap(dpy_, XkbAllClientInfoMask, XkbUseCoreKbd);
  }
  bool description() {
    if (!desc_) refreshDescription();
    return desc_ != nullptr;
  }

  // The keysym at `level` of `group` on `key`; a group the key lacks wraps round, as XKB does.
  KeySym symAt(KeyCode key, int group, int level) {
    int groups = XkbKeyNumGroups(desc_, key);
    if (groups == 0) return NoSymbol;
    group %= groups;
    if (level >= XkbKeyGroupWidth(desc_, key, group)) return NoSymbol;
    return XkbKeySymEntry(desc_, key, level, group);
  }

  // A virtual key that reaches `key` again when sent: one of its keysyms that we translate back.
  std::optional<std::uint32_t> virtualKeyOf(KeyCode key, int group) {
    for (int level = 0; level < XkbMaxShiftLevel; ++level) {
      std::optional<std::uint32_t> vk = vkOfKeysym(symAt(key, group, level));
      if (vk && keycodeOf(*vk, false) == key) return vk;
    }
    return std::nullopt;
  }

  // The Windows shift state that selects `level`: Shift, Control and Alt as they are; any other
  // modifier (AltGr, a level-five shift, Num Lock) as AltGr, which a caller types as Unicode.
  std::optional<int> shiftStateOf(KeyCode key, int group, int level) {
    if (level == 0) return 0;
    XkbKeyTypePtr type = XkbKeyKeyType(desc_, key, group % XkbKeyNumGroups(desc_, key));
    std::optional<unsigned> best;
    for (int i = 0; i < type->map_count; ++i) {
      const XkbKTMapEntryRec& entry = type->map[i];
      if (!entry.active || entry.level != level) continue;
      if (!best || std::popcount(entry.mods.mask) < std::popcount(*best) ||
          entry.mods.mask == ShiftMask)
        best = entry.mods.mask;
    }
    if (!best) return std::nullopt;
    int state = 0;
    if (*best & ShiftMask) state |= shiftStateShift;
    if (*best & ControlMask) state |= shiftStateControl;
    if (*best & Mod1Mask) state |= shiftStateAlt;
    if (*best & ~static_cast<unsigned>(ShiftMask | ControlMask | Mod1Mask)) state |= shiftStateAltGr;
    return state;
  }

  std::mutex mu_;  // guards everything below, the connection included
  Display* dpy_ = nullptr;
  XkbDescPtr desc_ = nullptr;
  int symsPerCode_ = 0;
  std::vector<KeyCode> spare_;
  std::size_t nextSpare_ = 0;
  std::map<KeySym, KeyCode> lent_;
  std::uint16_t highSurrogate_ = 0;
  int verticalRest_ = 0, horizontalRest_ = 0;
};

}  // namespace

Input& input() {
  static X11Input backend;
  return backend;
}

}  // namespace platform
