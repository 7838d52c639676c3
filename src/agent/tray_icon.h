#pragma once
// The tray icon's artwork, art/tray.ico, embedded at build time: an ICO file of PNG images from 16
// to 256 pixels.
#include <cstdint>
#include <span>

namespace brevanta {

std::span<const std::uint8_t> trayIconFile();

}  // namespace brevanta
