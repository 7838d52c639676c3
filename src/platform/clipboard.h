#pragma once
// The local clipboard, plain text only. The sequence number tells cheaply whether anything has
// changed since it was last looked at, so the clipboard is opened and read only after a change.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "util/error.h"

namespace platform {

// The most UTF-16 units a read looks at; longer text is cut there.
inline constexpr std::size_t maxClipboardUnits = 262144;

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Moves whenever the clipboard's content changes, our own writes included.
  virtual std::uint64_t sequence() = 0;
  // The text on the clipboard as UTF-8, up to the first NUL and at most maxClipboardUnits UTF-16
  // units; nothing when the clipboard holds no text or cannot be opened.
  virtual std::optional<std::string> readText() = 0;
  // Replaces everything on the clipboard with `text`.
  virtual util::Error writeText(const std::string& text) = 0;
};

// The backend of this build.
Clipboard& clipboard();

}  // namespace platform
