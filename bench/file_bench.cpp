// The file exchange through our relay on loopback with the test viewer: upload and download
// throughput of a 64 MiB file next to their ceiling, sealing and opening one 256 KiB piece; and
// the listing of a 2000-entry folder. Rates are in decimal megabytes per second ("bytes=…M/s").
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include <fmt/core.h>

#include "agent/agent.h"
#include "agent/download.h"
#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_system_info.h"
#include "secure/cpace.h"
#include "support/eventually.h"
#include "support/relay_process.h"
#include "viewer/test_viewer.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t fileSize = 64 << 20;
constexpr std::size_t pieceSize = 256 << 10;  // what the viewer and the agent send a file in
const brevanta::Identity agentIdentity{"123456789012", "24681357", "0123456789abcdef0123456789abcdef", false};

std::string content() {
  std::string out(fileSize, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 31 + i / 977) & 0xFF);
  return out;
}

// Shown as "bytes=…M/s": decimal, so M/s reads as MB/s.
void reportMegabytes(benchmark::State& state, std::size_t bytesPerIteration) {
  state.counters["bytes"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(bytesPerIteration), benchmark::Counter::kIsRate);
}

secure::Keys exchangeKeys() {
  util::Bytes sid = secure::NewSID();
  auto a = secure::NewParty(agentIdentity.id, agentIdentity.password, sid);
  auto v = secure::NewParty(agentIdentity.id, agentIdentity.password, sid);
  return *a.Finish(v.Y(), a.Y(), v.Y());
}

// The ceiling: the cryptography every piece costs once on each side, into buffers reused as the
// transfer paths do.
void BM_SealPiece(benchmark::State& state) {
  auto keys = exchangeKeys();
  auto channel = keys.AgentChannel();
  const util::Bytes piece(pieceSize, 0x5a);
  util::Bytes frame;
  for (auto _ : state) {
    channel.Seal(secure::KindFile, piece, frame);
    benchmark::DoNotOptimize(frame.data());
  }
  reportMegabytes(state, pieceSize);
}
BENCHMARK(BM_SealPiece)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Only the opening is timed; each piece is sealed just before, since frames open in order.
void BM_OpenPiece(benchmark::State& state) {
  auto keys = exchangeKeys();
  auto agent = keys.AgentChannel();
  auto viewer = keys.ViewerChannel();
  const util::Bytes piece(pieceSize, 0x5a);
  util::Bytes frame, opened(pieceSize);
  for (auto _ : state) {
    agent.Seal(secure::KindFile, piece, frame);
    auto began = std::chrono::steady_clock::now();
    auto kind = viewer.Open(frame, opened);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    if (!kind) return state.SkipWithError("the piece did not open");
    benchmark::DoNotOptimize(opened.data());
  }
  reportMegabytes(state, pieceSize);
}
BENCHMARK(BM_OpenPiece)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The relay, an agent and an admitted viewer, shared by the transfer benchmarks.
struct Rig {
  testing_support::RelayProcess relay{R"({"listen":"127.0.0.1:0","accessKeys":["k1"]})"};
  platform::FakeDialogs dialogs;
  platform::FakeSystemInfo sys;
  testing_support::TempDir files;
  brevanta::Agent a{agentIdentity, false, "csrf", brevanta::AgentSettings{"0.8.10", "", ""},
                    util::realClock(), dialogs, sys};
  std::unique_ptr<viewer::TestViewer> v;
  std::string error;

  Rig() {
    dialogs.answerWith(true);
    a.receiveDir = [dir = files.path().string()] { return util::Result<std::string>(dir); };
    if (util::Error e = a.start(relay.url(), "k1")) {
      error = e.text();
      return;
    }
    if (!testing_support::eventually([&] { return a.stateWord() == brevanta::stateReady; })) {
      error = "the agent did not register";
      return;
    }
    auto joined = viewer::TestViewer::join(relay.url(), agentIdentity.id);
    if (!joined) {
      error = joined.error().text();
      return;
    }
    v = std::move(*joined);
    if (util::Error e = v->authenticate(agentIdentity.password)) error = e.text();
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

void BM_Upload(benchmark::State& state) {
  Rig& r = rig();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  const std::string data = content();
  for (auto _ : state) {
    auto done = r.v->upload("upload.bin", data);
    if (!done) return state.SkipWithError(done.error().text().c_str());
    state.PauseTiming();
    fs::remove(r.files / "upload.bin");
    state.ResumeTiming();
  }
  reportMegabytes(state, fileSize);
}
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Download(benchmark::State& state) {
  Rig& r = rig();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  testing_support::writeAll(r.files / "download.bin", content());
  std::string got;  // reused, as a viewer writing into the same file would
  for (auto _ : state) {
    if (util::Error e = r.v->download(r.files / "download.bin", got)) return state.SkipWithError(e.text().c_str());
    benchmark::DoNotOptimize(got.data());
  }
  reportMegabytes(state, fileSize);
}
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Listing2000(benchmark::State& state) {
  testing_support::TempDir dir;
  for (int i = 0; i < 2000; ++i) {
    std::string name = fmt::format("Entry {:04}.txt", i);
    if (i % 8 == 0) fs::create_directory(dir / name);
    else testing_support::writeAll(dir / name, "x");
  }
  platform::FakeSystemInfo sys;
  for (auto _ : state) benchmark::DoNotOptimize(brevanta::listingJSON(dir.path().string(), sys));
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_Listing2000)->Unit(benchmark::kMillisecond);

}  // namespace
