#pragma once
// The agent's frame pipeline over a benchmark's own screen: monitors, the capturer (capture, hash,
// downscale, JPEG) and a sealed channel for the last step.
#include <benchmark/benchmark.h>

#include <array>

#include "agent/capture.h"
#include "agent/monitors.h"
#include "secure/channel.h"
#include "util/clock.h"

template <class Screen>
struct FramePipeline {
  FramePipeline(int w, int h) : screen(w, h) {}
  Screen screen;
  brevanta::Monitors monitors{screen, util::realClock()};
  brevanta::Capturer capturer{monitors, screen};
  secure::Channel channel = secure::newChannel(std::array<std::uint8_t, 32>{1}, std::array<std::uint8_t, 32>{2},
                                               secure::dirAgentToViewer, secure::dirViewerToAgent);

  // One changed frame, sealed; false when the frame could not be made.
  bool frame(brevanta::FrameProfile profile) {
    auto made = capturer.captureScreen(0, profile);
    if (!made) return false;
    benchmark::DoNotOptimize(channel.Seal(secure::KindFrame, made->frame));
    return true;
  }
};
