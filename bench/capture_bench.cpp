// The capture side of the screen stream on the X server named by DISPLAY: the platform capture
// alone, whole frames as the stream makes them (capture, hash, downscale, JPEG, seal) with each
// stage timed in the same run, the unchanged tick, downscaled against unscaled frames, and the
// CPU the agent's 15 fps stream takes. The 1080p cases need a screen of at least 1920×1080, the 4K ones
// 3840×2160: run under e.g. XVFB_SCREEN=3840x2160x24 scripts/with-xvfb; smaller screens skip them.
#include <benchmark/benchmark.h>
// After Google Benchmark: Xlib's macros would rewrite its identifiers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "agent/capture.h"
#include "agent/screen_stream.h"
#include "agent/sender.h"
#include "agent/stream.h"
#include "secure/channel.h"
#include "frame_pipeline.h"
#include "stage_timer.h"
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
  std::vector<platform::MonitorItem> enumerate() override { return {{{0, 0, w_, h_}, true}}; }
  void setupDPI() override {}
  util::Result<std::span<const std::uint8_t>> capture(const platform::Rect& r) override {
    return platform::screen().capture(r);
  }

 private:
  int w_, h_;
};

using Pipeline = FramePipeline<RegionScreen>;

void BM_X11Capture(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  if (!screenOf(state, w, h)) return;
  for (auto _ : state) {
    auto pixels = platform::screen().capture({0, 0, w, h});
    if (!pixels) {
      state.SkipWithError(pixels.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(pixels->data());
  }
}
BENCHMARK(BM_X11Capture)
    ->Args({1600, 900})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A changed frame every time (prev 0): capture, hash, downscale when wider than the level allows,
// JPEG and seal. Each iteration first runs the stages one by one on the same screen, then the
// whole frame; the time is the whole frame's, the counters the stages' medians and the ratio of
// the frame to their sum, so that both see the same load on the machine. A downscaled frame
// hashes while it scales: its stages count that pass (hash_scale_ms), not the two alone.
void BM_ChangedFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  if (!screenOf(state, w, h)) return;
  Pipeline p(w, h);
  const auto profile = brevanta::frameProfiles[static_cast<std::size_t>(state.range(2))];
  const auto [outW, outH] = brevanta::outputSize(w, h, profile.width);
  std::vector<std::uint8_t> scaled;
  brevanta::BoxFilter filter;
  brevanta::FrameHasher hasher;
  brevanta::FrameEncoder encoder;
  StageTimer capture, hash, scale, hashScale, encode, seal, frame;
  std::size_t sealed = 0;
  for (auto _ : state) {
    util::Result<std::span<const std::uint8_t>> pixels = util::Error("not captured");
    capture.time([&] { pixels = platform::screen().capture({0, 0, w, h}); });
    if (!pixels) {
      state.SkipWithError(pixels.error().text().c_str());
      break;
    }
    hash.time([&] { benchmark::DoNotOptimize(brevanta::frameHash(*pixels)); });
    std::span<const std::uint8_t> image = *pixels;
    if (outW != w) {
      scale.time([&] { filter.scale(*pixels, w, h, scaled, outW, outH); });
      hashScale.time([&] {
        hasher.reset();
        filter.scale(*pixels, w, h, scaled, outW, outH, &hasher);
        benchmark::DoNotOptimize(hasher.digest());
      });
      image = scaled;
    }
    util::Result<std::span<const std::uint8_t>> jpeg = util::Error("not encoded");
    encode.time([&] { jpeg = encoder.encodeFrame(image, outW, outH, profile.quality); });
    if (!jpeg) {
      state.SkipWithError(jpeg.error().text().c_str());
      break;
    }
    seal.time([&] { benchmark::DoNotOptimize(p.channel.Seal(secure::KindFrame, *jpeg)); });

    util::Result<brevanta::CapturedFrame> made = util::Error("not captured");
    frame.time([&] {
      made = p.capturer.captureScreen(0, profile);
      if (made) sealed = p.channel.Seal(secure::KindFrame, made->frame).size();
    });
    if (!made) {
      state.SkipWithError(made.error().text().c_str());
      break;
    }
    state.SetIterationTime(frame.lastSeconds());
  }
  const double hashing = outW != w ? hashScale.median() : hash.median();
  const double stages = capture.median() + hashing + encode.median() + seal.median();
  state.counters["capture_ms"] = capture.median();
  state.counters["hash_ms"] = hash.median();
  state.counters["scale_ms"] = scale.median();
  state.counters["hash_scale_ms"] = hashScale.median();
  state.counters["encode_ms"] = encode.median();
  state.counters["seal_ms"] = seal.median();
  state.counters["stages_ms"] = stages;
  state.counters["frame_ms"] = frame.median();
  state.counters["frame_over_stages"] = stages > 0 ? frame.median() / stages : 0;
  state.counters["sealed_bytes"] = static_cast<double>(sealed);
}
// 1600×900 at level 1 and 1920×1080 at level 0 are the unscaled frames of the downscaled ones' sizes.
BENCHMARK(BM_ChangedFrame)
    ->ArgNames({"w", "h", "level"})
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Args({1920, 1080, 1})
    ->Args({1600, 900, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The common tick: the screen did not change, so only the copy and the hash run. Interleaved
// with those two stages alone, as above.
void BM_UnchangedFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  if (!screenOf(state, w, h)) return;
  Pipeline p(w, h);
  auto first = p.capturer.captureScreen(0, brevanta::frameProfiles[0]);
  if (!first) {
    state.SkipWithError(first.error().text().c_str());
    return;
  }
  StageTimer capture, hash, tick;
  for (auto _ : state) {
    util::Result<std::span<const std::uint8_t>> pixels = util::Error("not captured");
    capture.time([&] { pixels = platform::screen().capture({0, 0, w, h}); });
    if (!pixels) {
      state.SkipWithError(pixels.error().text().c_str());
      break;
    }
    hash.time([&] { benchmark::DoNotOptimize(brevanta::frameHash(*pixels)); });
    util::Result<brevanta::CapturedFrame> got = util::Error("not captured");
    tick.time([&] { got = p.capturer.captureScreen(first->sum, brevanta::frameProfiles[0]); });
    if (!got || !got->frame.empty()) {
      state.SkipWithError("the screen changed while measuring");
      break;
    }
    state.SetIterationTime(tick.lastSeconds());
  }
  const double stages = capture.median() + hash.median();
  state.counters["capture_ms"] = capture.median();
  state.counters["hash_ms"] = hash.median();
  state.counters["tick_ms"] = tick.median();
  state.counters["tick_over_stages"] = stages > 0 ? tick.median() / stages : 0;
}
BENCHMARK(BM_UnchangedFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseManualTime();

// A downscaled frame and an unscaled frame of its output size, both from the X screen, alternating
// (capture, hash, downscale, JPEG, seal): the time is the downscaled frame's, the counters both
// medians and their ratio.
void BM_DownscaledFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  if (!screenOf(state, w, h)) return;
  const auto profile = brevanta::frameProfiles[static_cast<std::size_t>(state.range(2))];
  const auto [outW, outH] = brevanta::outputSize(w, h, profile.width);
  Pipeline downscaled(w, h), unscaled(outW, outH);
  compareDownscaled(
      state, [&] { return downscaled.frame(profile); }, [&] { return unscaled.frame(profile); });
}
BENCHMARK(BM_DownscaledFrame)
    ->ArgNames({"w", "h", "level"})
    ->Args({3840, 2160, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Seals every message as the outbox does and acknowledges each frame at once, as a viewer on a
// fast link would.
class SealingSender final : public brevanta::Sender {
 public:
  explicit SealingSender(secure::Channel& channel) : channel_(channel) {}
  util::Error sendUrgent(std::uint8_t kind, std::span<const std::uint8_t> payload) override {
    benchmark::DoNotOptimize(channel_.Seal(kind, payload));
    return {};
  }
  util::Error sendBulk(std::span<const brevanta::SealedPart> parts, std::stop_token) override {
    for (const auto& p : parts) {
      benchmark::DoNotOptimize(channel_.Seal(p.kind, p.payload));
      if (p.kind == secure::KindFrame) ++frames;
    }
    if (stream) stream->onAck();
    return {};
  }
  brevanta::ScreenStream* stream = nullptr;
  std::atomic<int> frames{0};

 private:
  secure::Channel& channel_;
};

class QuietReport final : public brevanta::StreamReport {
 public:
  void captureFailed(const std::string&) override {}
  void captureWorked() override {}
  void screenAnnounced(int, int) override {}
};

// The agent's screen stream of a changing screen at the frame rate cap: each tick a square moves
// on the root window while the stream captures, encodes and seals on its own task. The counter is
// this process's CPU time over the wall time: the share of one core (the X server's own copy into
// the shared segment is its process's, not ours).
void BM_Streaming(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  if (!screenOf(state, w, h)) return;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    state.SkipWithError("no X connection for drawing");
    return;
  }
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  GC gc = XCreateGC(d, root, 0, nullptr);
  Pipeline p(w, h);
  SealingSender sender(p.channel);
  QuietReport report;
  brevanta::ScreenStream stream(p.capturer, sender, util::realClock(), report);
  sender.stream = &stream;
  int tick = 0;
  const std::clock_t cpuStart = std::clock();
  const auto wallStart = std::chrono::steady_clock::now();
  auto next = wallStart;
  std::jthread streaming([&](std::stop_token stop) { stream.run(stop); });
  for (auto _ : state) {
    XSetForeground(d, gc, static_cast<unsigned long>(0x102030 + tick * 0x050301));
    XFillRectangle(d, root, gc, (tick * 37) % (w - 200), (tick * 23) % (h - 200), 200, 200);
    XSync(d, False);
    ++tick;
    next += brevanta::frameInterval;
    std::this_thread::sleep_until(next);
  }
  streaming.request_stop();
  streaming.join();
  const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  state.counters["cpu_share"] = cpu / wall;
  state.counters["frames"] = sender.frames.load();
  XFreeGC(d, gc);
  XCloseDisplay(d);
}
// 45 ticks of 66 ms: three seconds of stream.
BENCHMARK(BM_Streaming)->Args({1920, 1080})->Iterations(45)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
