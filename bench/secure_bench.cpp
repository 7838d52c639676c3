// The sealed channel is on the screen stream's hot path: every frame is sealed once.
#include <benchmark/benchmark.h>

#include "secure/cpace.h"

namespace {

// Both parties are made from the same identifier, password and session id, and only the agent's
// side finishes; the keys it returns give both channels used below.
secure::Keys exchange() {
  util::Bytes sid = secure::NewSID();
  auto a = secure::NewParty("123456789012", "12345678", sid);
  auto v = secure::NewParty("123456789012", "12345678", sid);
  return *a.Finish(v.Y(), a.Y(), v.Y());
}

void BM_Seal(benchmark::State& state) {
  auto keys = exchange();
  auto ch = keys.AgentChannel();
  util::Bytes frame(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(ch.Seal(secure::KindFrame, frame));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Seal)->Arg(200 * 1024)->Arg(256 * 1024)->Unit(benchmark::kMicrosecond);

void BM_Open(benchmark::State& state) {
  auto keys = exchange();
  auto agent = keys.AgentChannel();
  util::Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5a);
  std::vector<util::Bytes> frames;
  // The 64 frames are sealed once, before timing starts, in the order they must be opened.
  for (int i = 0; i < 64; ++i) frames.push_back(agent.Seal(secure::KindFile, payload));
  for (auto _ : state) {
    state.PauseTiming();
    // A new viewer channel each iteration, made with timing paused, so the same 64 frames open
    // again from the first.
    auto viewer = keys.ViewerChannel();
    state.ResumeTiming();
    for (const auto& f : frames) benchmark::DoNotOptimize(viewer.Open(f));
  }
  // Each iteration opens 64 payloads of range(0) bytes: 64 × 256 KiB is 16 MiB.
  state.SetBytesProcessed(state.iterations() * 64 * state.range(0));
}
BENCHMARK(BM_Open)->Arg(256 * 1024)->Unit(benchmark::kMillisecond);

void BM_Handshake(benchmark::State& state) {
  // Each iteration times a whole exchange, including a new session id and both parties.
  for (auto _ : state) benchmark::DoNotOptimize(exchange());
}
BENCHMARK(BM_Handshake)->Unit(benchmark::kMicrosecond);

}  // namespace
