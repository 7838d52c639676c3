#include "agent/capture.h"

#include <fmt/core.h>

namespace brevanta {

util::Result<CapturedFrame> Capturer::captureScreen(std::uint64_t prev, FrameProfile profile) {
  const platform::Rect m = monitors_.activeMonitor();
  const int w = m.width(), h = m.height();
  if (w < 1 || h < 1 || w > maxMonitorSide || h > maxMonitorSide)
    return util::Error(fmt::format("tela inválida: {}x{}", w, h));
  const auto pixels = screen_.capture(m);
  if (!pixels) return pixels.error();

  // The hash of the raw pixels decides whether there is a frame at all. After a still frame it
  // runs first, alone, so that a still screen costs no downscale. While the screen keeps changing
  // (or a frame is forced) the next frame is most likely needed: the hash then rides along the
  // downscale, one pass over the capture instead of two, and only the first still frame after
  // motion wastes its downscale.
  const auto [outW, outH] = outputSize(w, h, profile.width);
  const bool downscaled = outW != w;
  const bool hashWhileScaling = downscaled && (prev == 0 || changing_);
  std::uint64_t sum = 0;
  if (hashWhileScaling) {
    hasher_.reset();
    filter_.scale(*pixels, w, h, scaled_, outW, outH, &hasher_);
    sum = hasher_.digest();
  } else {
    sum = frameHash(*pixels);
  }
  changing_ = sum != prev;
  if (!changing_) return CapturedFrame{{}, 0, 0, prev};
  if (downscaled && !hashWhileScaling) filter_.scale(*pixels, w, h, scaled_, outW, outH);

  const std::span<const std::uint8_t> image = downscaled ? std::span<const std::uint8_t>(scaled_) : *pixels;
  auto jpeg = encoder_.encodeFrame(image, outW, outH, profile.quality);
  if (!jpeg) return jpeg.error();
  return CapturedFrame{*jpeg, outW, outH, sum};
}

}  // namespace brevanta
