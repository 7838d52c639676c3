#pragma once
// Milliseconds of one stage of a benchmark iteration, one sample per run; the median is reported.
// Stages timed inside one benchmark share its moment on the machine, so their ratios stay honest
// when the load of other processes comes and goes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

class StageTimer {
 public:
  template <class F>
  void time(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    samples_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  double lastSeconds() const { return samples_.back() / 1000; }
  double median() {
    if (samples_.empty()) return 0;
    auto mid = samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() / 2);
    std::nth_element(samples_.begin(), mid, samples_.end());
    return *mid;
  }

 private:
  std::vector<double> samples_;
};

// Alternates a downscaled frame with an unscaled frame of its output size (each returns false
// when no frame was made): the iteration time is the downscaled frame's, the counters both
// medians and their ratio.
inline void compareDownscaled(benchmark::State& state, const std::function<bool()>& downscaled,
                              const std::function<bool()>& unscaled) {
  StageTimer scaledFrame, unscaledFrame;
  for (auto _ : state) {
    bool made = true;
    scaledFrame.time([&] { made = downscaled(); });
    unscaledFrame.time([&] { made = unscaled() && made; });
    if (!made) {
      state.SkipWithError("no frame");
      break;
    }
    state.SetIterationTime(scaledFrame.lastSeconds());
  }
  state.counters["downscaled_ms"] = scaledFrame.median();
  state.counters["unscaled_ms"] = unscaledFrame.median();
  state.counters["ratio"] = scaledFrame.median() / unscaledFrame.median();
}
