// The screen stream's per-frame stages at 1920×1080 and 3840×2160: hash, downscale, JPEG; and
// whole frames made from a picture in memory, downscaled against unscaled.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>

#include "agent/capture.h"
#include "agent/frame.h"
#include "secure/channel.h"
#include "frame_pipeline.h"
#include "stage_timer.h"
#include "util/clock.h"

namespace {

// A desktop-like picture: flat areas, gradients and some text-like noise.
std::vector<std::uint8_t> desktop(int w, int h) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  std::srand(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* px = &p[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4];
      bool text = (y / 16) % 3 == 0 && (x / 600) % 2 == 0 && std::rand() % 3 == 0;
      px[0] = static_cast<std::uint8_t>(text ? 20 : 200 + x % 40);
      px[1] = static_cast<std::uint8_t>(text ? 20 : 180 - y % 60);
      px[2] = static_cast<std::uint8_t>(text ? 20 : 120);
      px[3] = 0;
    }
  return p;
}

void BM_FrameHash(benchmark::State& state) {
  auto pixels = desktop(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(brevanta::frameHash(pixels));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}
BENCHMARK(BM_FrameHash)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// The downscale alone (hashing 0) or with the frame hash taken on the way (hashing 1).
void BM_BoxFilter(benchmark::State& state) {
  int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto [outW, outH] = brevanta::outputSize(w, h, static_cast<int>(state.range(2)));
  const bool hashing = state.range(3) != 0;
  auto pixels = desktop(w, h);
  brevanta::BoxFilter filter;
  brevanta::FrameHasher hasher;
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    hasher.reset();
    filter.scale(pixels, w, h, out, outW, outH, hashing ? &hasher : nullptr);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(hasher.digest());
  }
}
BENCHMARK(BM_BoxFilter)
    ->ArgNames({"w", "h", "width", "hashing"})
    ->ArgsProduct({{3840}, {2160}, {1920}, {0, 1}})
    ->ArgsProduct({{1920}, {1080}, {1600}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto pixels = desktop(w, h);
  brevanta::FrameEncoder enc;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = enc.encodeFrame(pixels, w, h, static_cast<int>(state.range(2)));
    bytes = jpeg->size();
    benchmark::DoNotOptimize(jpeg->data());
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Encode)->Args({1920, 1080, 62})->Args({1600, 900, 55})->Args({960, 540, 44})->Unit(benchmark::kMillisecond);

// A monitor whose capture is a desktop picture held in memory, handed out as the platform hands
// out its shared segment: the frame stages without the display server.
class PictureScreen final : public platform::Screen {
 public:
  PictureScreen(int w, int h) : w_(w), h_(h), picture_(desktop(w, h)) {}
  std::pair<int, int> screenDimensions() override { return {w_, h_}; }
  std::vector<platform::MonitorItem> enumerate() override { return {{{0, 0, w_, h_}, true}}; }
  void setupDPI() override {}
  util::Result<std::span<const std::uint8_t>> capture(const platform::Rect&) override {
    return std::span<const std::uint8_t>(picture_);
  }

 private:
  int w_, h_;
  std::vector<std::uint8_t> picture_;
};

using PicturePipeline = FramePipeline<PictureScreen>;

// A downscaled frame (hash, downscale, JPEG, seal) and an unscaled frame of its output
// size, alternating: the time is the downscaled frame's, the counters both medians and their ratio.
void BM_DownscaledFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto profile = brevanta::frameProfiles[static_cast<std::size_t>(state.range(2))];
  const auto [outW, outH] = brevanta::outputSize(w, h, profile.width);
  PicturePipeline downscaled(w, h), unscaled(outW, outH);
  compareDownscaled(
      state, [&] { return downscaled.frame(profile); }, [&] { return unscaled.frame(profile); });
}
BENCHMARK(BM_DownscaledFrame)
    ->ArgNames({"w", "h", "level"})
    ->Args({3840, 2160, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
