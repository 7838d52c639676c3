#pragma once
// A scripted Input for tests: a small keyboard layout (characters to keys with their shift
// state, dead keys, scan codes, lock states) that answers the layout queries, and a log of every
// event injected, stamped with a test clock's time when one is given.
#include <map>
#include <mutex>
#include <set>
#include <variant>
#include <vector>

#include "platform/input.h"
#include "util/clock.h"

namespace platform {

class FakeInput final : public Input {
 public:
  struct Cursor {
    int x = 0, y = 0;
    bool operator==(const Cursor&) const = default;
  };
  struct Mouse {
    std::uint32_t flags = 0, data = 0;
    bool operator==(const Mouse&) const = default;
  };
  using Event = std::variant<Cursor, Mouse, KeyboardInput>;

  explicit FakeInput(util::Clock* stamp = nullptr) : stamp_(stamp) {}

  // The layout: the one handle the window in front reports; other handles know no keys.
  KeyboardLayout layout = 0x04090409;
  std::map<char16_t, std::int16_t> keys;     // VkKeyScanExW answers; absent characters give -1
  std::set<std::uint32_t> deadKeys;          // virtual keys whose MAPVK_VK_TO_CHAR has the dead bit
  std::map<std::uint32_t, std::uint16_t> scanCodes;  // MAPVK_VK_TO_VSC answers; absent give 0
  std::map<int, std::int16_t> keyStates;     // GetKeyState answers; absent give 0

  // Letters, digits and a few punctuation keys where a US keyboard has them.
  void useUSLayout() {
    for (char16_t c = u'a'; c <= u'z'; ++c) {
      auto vk = static_cast<std::int16_t>(c - u'a' + 'A');
      keys[c] = vk;
      keys[static_cast<char16_t>(c - u'a' + u'A')] = static_cast<std::int16_t>(0x100 | vk);
      scanCodes[static_cast<std::uint32_t>(vk)] = static_cast<std::uint16_t>(0x10 + (c - u'a'));
    }
    for (char16_t c = u'0'; c <= u'9'; ++c) keys[c] = static_cast<std::int16_t>(c);
    keys[u' '] = 0x20;
    keys[u'!'] = 0x131;
    keys[u';'] = 0xBA;
    keys[u':'] = 0x1BA;
    scanCodes[0xA0] = 0x2A;
    scanCodes[0xA1] = 0x36;
    scanCodes[0xA2] = 0x1D;
    scanCodes[0xA3] = 0x1D;
  }

  std::vector<Event> events() const {
    std::lock_guard g(mu_);
    return events_;
  }
  std::vector<util::Clock::time_point> times() const {
    std::lock_guard g(mu_);
    return times_;
  }
  std::vector<KeyboardInput> keyEvents() const {
    std::vector<KeyboardInput> out;
    for (const Event& e : events())
      if (auto* k = std::get_if<KeyboardInput>(&e)) out.push_back(*k);
    return out;
  }
  void clearEvents() {
    std::lock_guard g(mu_);
    events_.clear();
    times_.clear();
  }

  void setCursorPos(int x, int y) override { record(Cursor{x, y}); }
  void mouseEvent(std::uint32_t flags, std::uint32_t data) override { record(Mouse{flags, data}); }
  void sendKeyboard(const KeyboardInput& in) override { record(in); }

  std::uint32_t mapVirtualKey(std::uint32_t code, std::uint32_t mapType) override {
    if (mapType != mapVkToScan) return 0;
    auto it = scanCodes.find(code);
    return it == scanCodes.end() ? 0 : it->second;
  }
  KeyboardLayout foregroundLayout() override { return layout; }
  std::int16_t vkKeyScanEx(char16_t ch, KeyboardLayout l) override {
    auto it = keys.find(ch);
    return l != layout || it == keys.end() ? std::int16_t{-1} : it->second;
  }
  std::uint32_t mapVirtualKeyEx(std::uint32_t code, std::uint32_t mapType, KeyboardLayout l) override {
    if (l != layout || mapType != mapVkToChar) return 0;
    return deadKeys.contains(code) ? deadKeyBit | code : code;
  }
  std::int16_t keyState(int vk) override {
    auto it = keyStates.find(vk);
    return it == keyStates.end() ? std::int16_t{0} : it->second;
  }

 private:
  void record(Event e) {
    std::lock_guard g(mu_);
    events_.push_back(e);
    if (stamp_) times_.push_back(stamp_->now());
  }

  util::Clock* stamp_;
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::vector<util::Clock::time_point> times_;
};

}  // namespace platform
