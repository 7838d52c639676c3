/*
 * run is the capture loop. Each tick it takes the quality level and readiness from feedback_ under
 * mu_, captures through frames_ with the sum of the last frame sent, and sends the frame in bulk
 * through sender_. Before a frame it sends a "screen" announcement whenever the size, the selected
 * monitor or the monitor count has changed. onAck and selectMonitor run on other tasks and only
 * set state under mu_, which the loop reads on its next pass.
 */
#include "agent/screen_stream.h"

#include <chrono>

#include "platform/system_info.h"
#include "secure/channel.h"

namespace brevanta {

void ScreenStream::onAck() {
  std::lock_guard g(mu_);
  acks_ = true;
  feedback_.confirm(clock_.now());
}

bool ScreenStream::selectMonitor(std::int64_t index) {
  // An index outside the current monitor count returns false and changes nothing.
  if (index < 0 || index >= frames_.monitorCount()) return false;
  frames_.selectMonitor(static_cast<int>(index));
  std::lock_guard g(mu_);
  newMonitor_ = true;
  return true;
}

FrameSize ScreenStream::announcedSize() {
  std::lock_guard g(mu_);
  return announced_;
}

void ScreenStream::run(std::stop_token stop) {
  std::uint64_t last = 0;
  int sentW = 0, sentH = 0, sentMon = 0, sentCount = 0;
  FrameProfile previous{0, 0};
  // Ticks keep the rhythm of the real time: they are a pace, not a rule a test waits out. They do
  // not pile up: after a long pass the next one comes at once, then the rhythm resumes.
  auto nextTick = std::chrono::steady_clock::now();
  auto waitTick = [&] {
    nextTick += frameInterval;
    auto now = std::chrono::steady_clock::now();
    // If a pass overran its tick, the tick moves to now and the sleep is zero, so missed ticks are
    // not made up in a burst.
    if (nextTick < now) nextTick = now;
    return util::realClock().sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now), stop);
  };

  while (!stop.stop_requested()) {
    FrameProfile profile{};
    bool ready = false;
    {
      std::lock_guard g(mu_);
      profile = frameProfiles[static_cast<std::size_t>(feedback_.level)];
      // Until the first acknowledgement arrives, every tick captures without consulting feedback.
      ready = !acks_ || feedback_.ready(clock_.now());
      // A monitor switch or a change of profile width or quality clears last before the capture.
      if (newMonitor_ || profile.width != previous.width || profile.quality != previous.quality) last = 0;
    }
    if (ready) {
      auto captured = frames_.captureScreen(last, profile);
      if (!captured) {
        report_.captureFailed(captured.error().text());
        // After a failure the retry waits captureRetry rather than the next tick.
        if (!util::realClock().sleepFor(captureRetry, stop)) return;
        continue;
      }
      report_.captureWorked();
      // An empty frame sends nothing and leaves newMonitor_ set, so last is cleared again on the
      // next pass.
      if (!captured->frame.empty()) {
        int mon = frames_.selectedMonitor(), count = frames_.monitorCount();
        // The sent values start at 0, so the first non-empty frame is always announced.
        bool announce = captured->width != sentW || captured->height != sentH || mon != sentMon || count != sentCount;
        std::string screenJSON;
        if (announce) {
          wire::Message screen;
          screen.Type = "screen";
          screen.Platform = platform::platformName();
          screen.Width = captured->width;
          screen.Height = captured->height;
          screen.Caps = agentCaps;
          screen.Monitors = count;
          screen.Monitor = mon;
          screenJSON = wire::Marshal(screen);
          std::lock_guard g(mu_);
          // announced_ changes before the send, so it may name a size that a failed send never
          // delivered.
          announced_ = {captured->width, captured->height};
        }
        {
          std::lock_guard g(mu_);
          feedback_.sent(clock_.now());
          newMonitor_ = false;
        }
        // The announcement and its frame leave together, so no other frame comes between them.
        SealedPart parts[2] = {{secure::KindJSON, std::span(reinterpret_cast<const std::uint8_t*>(screenJSON.data()), screenJSON.size())}, {secure::KindFrame, captured->frame}};
        std::span<const SealedPart> batch = announce ? std::span(parts, 2) : std::span(parts + 1, 1);
        // A send error ends the loop, whether from stop or a closed outbox.
        if (sender_.sendBulk(batch, stop)) return;
        if (announce) {
          report_.screenAnnounced(captured->width, captured->height);
          // The sent values are recorded only after a successful send, so a failed announcement is
          // sent again with a later frame.
          sentW = captured->width, sentH = captured->height, sentMon = mon, sentCount = count;
        }
        last = captured->sum;
        previous = profile;
      }
    }
    if (!waitTick()) return;
  }
}

}  // namespace brevanta
