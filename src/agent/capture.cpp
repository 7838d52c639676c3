#include "agent/capture.h"

#include <fmt/core.h>

namespace brevanta {

util::Result<capturedFrame> Capturer::captureScreen(std::uint64_t prev, frameProfile profile) {
  const platform::rect m = monitors_.activeMonitor();
  const int w = m.width(), h = m.height();
  if (w < 1 || h < 1 || w > maxMonitorSide || h > maxMonitorSide)
    return util::Error(fmt::format("tela inválida: {}x{}", w, h));
  if (util::Error err = screen_.capture(m, pixels_)) return err;

  // The hash of the raw pixels decides first: an unchanged screen costs no conversion or encoding.
  const std::uint64_t sum = frameHash(pixels_);
  if (sum == prev) return capturedFrame{{}, 0, 0, prev};

  const auto [outW, outH] = outputSize(w, h, profile.width);
  std::span<const std::uint8_t> image = pixels_;
  if (outW != w) {
    filter_.scale(pixels_, w, h, scaled_, outW, outH);
    image = scaled_;
  }
  auto jpeg = encoder_.encodeFrame(image, outW, outH, profile.quality);
  if (!jpeg) return jpeg.error();
  return capturedFrame{*jpeg, outW, outH, sum};
}

}  // namespace brevanta
