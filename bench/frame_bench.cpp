// The screen stream's per-frame stages at 1920×1080 and 3840×2160: hash, downscale, JPEG.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "agent/frame.h"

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

void BM_BoxFilter(benchmark::State& state) {
  int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto [outW, outH] = brevanta::outputSize(w, h, static_cast<int>(state.range(2)));
  auto pixels = desktop(w, h);
  brevanta::BoxFilter filter;
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    filter.scale(pixels, w, h, out, outW, outH);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BoxFilter)->Args({3840, 2160, 1920})->Args({1920, 1080, 1600})->Unit(benchmark::kMillisecond);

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

}  // namespace
