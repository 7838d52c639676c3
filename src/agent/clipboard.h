#pragma once
// Clipboard sync with the viewer: plain text both ways while a viewer is admitted.
#include <chrono>

#include "platform/clipboard.h"

namespace brevanta {

// How often the local clipboard's sequence number is looked at.
inline constexpr std::chrono::milliseconds clipboardTick{600};

}  // namespace brevanta
