// The capture side of the screen stream on the X server named by DISPLAY: the platform copy
// alone, then whole frames as the stream makes them (capture, hash, downscale, JPEG, seal).
// The 4K cases need a screen of at least 3840×2160 (e.g. Xvfb -screen 0 3840x2160x24).
#include <benchmark/benchmark.h>
// After Google Benchmark: Xlib's macros would rewrite its identifiers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdlib>

#include "agent/capture.h"
#include "secure/channel.h"
#include "util/clock.h"

namespace {

// A desktop-like picture on the root window, drawn once: flat areas, gradients and text-like noise,
// so that the encoder sees realistic content rather than an empty screen.
void drawDesktop(int w, int h) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  const int screen = DefaultScreen(d);
  XImage* img = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0,
                             nullptr, static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
  img->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(img->bytes_per_line) * static_cast<std::size_t>(h)));
  std::srand(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool text = (y / 16) % 3 == 0 && (x / 600) % 2 == 0 && std::rand() % 3 == 0;
      unsigned long rgb = text ? 0x141414 : (120ul << 16) | static_cast<unsigned long>(180 - y % 60) << 8 |
                                                static_cast<unsigned long>(200 + x % 40);
      XPutPixel(img, x, y, rgb);
    }
  XPutImage(d, RootWindow(d, screen), DefaultGC(d, screen), img, 0, 0, 0, 0, static_cast<unsigned>(w),
            static_cast<unsigned>(h));
  XSync(d, False);
  XDestroyImage(img);
  XCloseDisplay(d);
}

// False, with the benchmark marked skipped, when there is no screen of at least w × h.
bool screenOf(benchmark::State& state, int w, int h) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X server (DISPLAY unset)");
    return false;
  }
  auto [rootW, rootH] = platform::screen().screenDimensions();
  if (rootW < w || rootH < h) {
    state.SkipWithError("the X screen is smaller than the monitor measured");
    return false;
  }
  static const bool drawn = (drawDesktop(rootW, rootH), true);
  return drawn;
}

// One monitor of a chosen size at the root's corner, over the real backend's pixels.
class RegionScreen final : public platform::Screen {
 public:
  RegionScreen(int w, int h) : w_(w), h_(h) {}
  std::pair<int, int> screenDimensions() override { return {w_, h_}; }
  std::vector<platform::monItem> enumerate() override { return {{{0, 0, w_, h_}, true}}; }
  void setupDPI() override {}
  util::Error capture(const platform::rect& r, std::vector<std::uint8_t>& bgra) override {
    return platform::screen().capture(r, bgra);
  }

 private:
  int w_, h_;
};

struct Pipeline {
  Pipeline(int w, int h) : screen(w, h) {}
  RegionScreen screen;
  brevanta::Monitors monitors{screen, util::realClock()};
  brevanta::Capturer capturer{monitors, screen};
  secure::Channel channel = secure::newChannel(std::array<std::uint8_t, 32>{1}, std::array<std::uint8_t, 32>{2},
                                               secure::dirAgentToViewer, secure::dirViewerToAgent);
};

void BM_X11Capture(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  if (!screenOf(state, w, h)) return;
  std::vector<std::uint8_t> bgra;
  for (auto _ : state) {
    if (util::Error err = platform::screen().capture({0, 0, w, h}, bgra)) {
      state.SkipWithError(err.text().c_str());
      break;
    }
    benchmark::DoNotOptimize(bgra.data());
  }
}
BENCHMARK(BM_X11Capture)->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// A changed frame every time (prev 0): capture, hash, downscale when wider than the level allows,
// JPEG and seal.
void BM_ChangedFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  if (!screenOf(state, w, h)) return;
  Pipeline p(w, h);
  const auto profile = brevanta::frameProfiles[static_cast<std::size_t>(state.range(2))];
  std::size_t sealed = 0;
  for (auto _ : state) {
    auto frame = p.capturer.captureScreen(0, profile);
    if (!frame) {
      state.SkipWithError(frame.error().text().c_str());
      break;
    }
    sealed = p.channel.Seal(secure::KindFrame, frame->frame).size();
  }
  state.counters["sealed_bytes"] = static_cast<double>(sealed);
}
BENCHMARK(BM_ChangedFrame)
    ->ArgNames({"w", "h", "level"})
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The common tick: the screen did not change, so only the copy and the hash run.
void BM_UnchangedFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  if (!screenOf(state, w, h)) return;
  Pipeline p(w, h);
  auto first = p.capturer.captureScreen(0, brevanta::frameProfiles[0]);
  if (!first) {
    state.SkipWithError(first.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto frame = p.capturer.captureScreen(first->sum, brevanta::frameProfiles[0]);
    if (!frame || !frame->frame.empty()) {
      state.SkipWithError("the screen changed while measuring");
      break;
    }
  }
}
BENCHMARK(BM_UnchangedFrame)->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
