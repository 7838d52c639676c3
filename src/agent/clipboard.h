#pragma once
// Clipboard sync with one viewer: plain text both ways while the viewer is admitted. Local changes
// go to the viewer; the viewer's texts are written into the local clipboard.
#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>

#include "agent/sender.h"
#include "platform/clipboard.h"
#include "util/chan.h"

namespace brevanta {

// How often the local clipboard's sequence number is looked at.
inline constexpr std::chrono::milliseconds clipboardTick{600};
inline constexpr std::size_t maxClipboard = 262144;  // characters, either way
// Texts from the viewer that wait for the loop; more are dropped.
inline constexpr std::size_t clipboardQueue = 4;

class ClipboardSync {
 public:
  // What the clipboard holds now stays local; only later changes are sent.
  ClipboardSync(platform::Clipboard& clipboard, Sender& sender)
      : clipboard_(clipboard), sender_(sender), atStart_(clipboard.sequence()) {}

  // Runs until `stop`.
  void run(std::stop_token stop);
  // A text from the viewer; over-long texts and texts beyond the queue are dropped.
  void fromViewer(std::string text);

 private:
  platform::Clipboard& clipboard_;
  Sender& sender_;
  const std::uint64_t atStart_;
  util::Chan<std::string> incoming_{clipboardQueue};
};

}  // namespace brevanta
