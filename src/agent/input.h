#pragma once
// The viewer's "input" messages as mouse and keyboard events on the local desktop. The pointer is
// mapped from the pixels of the last frame the viewer received onto the active monitor; texts are
// typed character by character in the keyboard layout of the window in front; everything the
// viewer holds down is released when it goes away.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <stop_token>
#include <string_view>

#include "agent/keymap.h"
#include "agent/monitors.h"
#include "platform/input.h"
#include "util/clock.h"
#include "wire/message.h"

namespace brevanta {

// Pause between the synthetic key events of a character typed by key.
inline constexpr std::chrono::milliseconds keyGap{8};
// Pause after a character typed as Unicode.
inline constexpr std::chrono::milliseconds unicodeGap{35};
// The largest "text" typed, in bytes; a longer one is dropped whole.
inline constexpr std::size_t maxInputText = 64;
// Wheel amounts beyond ten notches either way are cut to ten.
inline constexpr std::int64_t maxWheelDelta = 1200;

// How one character is typed.
struct CharPlan {
  std::uint16_t vk = 0;
  bool shift = false;    // Shift must be down while pressing vk
  bool unicode = false;  // typed as a Unicode character instead of a key
  bool operator==(const CharPlan&) const = default;
};

// The plan for a VkKeyScanExW answer `res`: by key only when the key needs no modifier besides
// Shift, is not dead, and the viewer holds no Control, Alt or Meta that would make it a shortcut.
CharPlan planChar(std::int16_t res, bool dead, bool otherModsHeld);

// The mouse flag of "left", "right" or "middle" (anything else is left) going down or up.
std::uint32_t mouseButtonFlag(std::string_view button, bool down);

std::int64_t wheelDelta(std::int64_t delta);

// Where a viewer session's input goes.
class InputSink {
 public:
  virtual ~InputSink() = default;
  // One "input" message; `frameW` × `frameH` is the size of the last frame announced to the viewer.
  // A text being typed stops between characters once `stop` is requested.
  virtual void injectInput(const wire::Message& m, std::int64_t frameW, std::int64_t frameH, std::stop_token stop) = 0;
  // Releases every key and mouse button the viewer holds.
  virtual void releaseAllInput() = 0;
};

class InputInjector final : public InputSink {
 public:
  InputInjector(Monitors& monitors, platform::Input& input, util::Clock& clock = util::realClock())
      : monitors_(monitors), input_(input), clock_(clock) {}

  // Anything malformed or unknown is dropped silently.
  void injectInput(const wire::Message& m, std::int64_t frameW, std::int64_t frameH,
                   std::stop_token stop = {}) override;
  void releaseAllInput() override;

 private:
  void mouse(const wire::Message& m, std::int64_t frameW, std::int64_t frameH);
  void typeText(std::string_view text, std::stop_token stop);
  void typeUnicode(char32_t r);
  void typeByKey(const CharPlan& plan, bool shiftHeld);
  void sendKey(WinKey k, bool up);
  bool holds(std::string_view keyName) const;

  Monitors& monitors_;
  platform::Input& input_;
  util::Clock& clock_;

  // Guards the rest; held for a whole message, so a release never interleaves with typing.
  std::mutex inputMu;
  std::set<WinKey> pressedKeys;
  bool leftPressed = false;
  bool rightPressed = false;
  bool middlePressed = false;
};

}  // namespace brevanta
