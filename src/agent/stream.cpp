// The screen stream: every tick, when pacing allows, the selected monitor is captured and a
// changed picture goes to the viewer, announced by a "screen" message whenever its size, the
// monitor or the number of monitors changes.
#include "agent/stream.h"

#include "agent/agent.h"

namespace brevanta {

// The hooks hold the source by reference, so it must outlive their use.
void agent::attachScreen(FrameSource& frames) {
  frames_ = &frames;
  hooks.selectMonitor = [&frames](int i) { frames.selectMonitor(i); };
  hooks.monitorCount = [&frames] { return frames.monitorCount(); };
}

// The shown failure is cleared only while it is still the capture's own text, so a different
// failure set since stays visible.
void agent::clearCaptureFailure() {
  std::lock_guard g(mu);
  if (captureFailed && failure == captureError) failure.clear();
  captureFailed = false;
}

// Serves one viewer generation, ending when the viewer goes, a newer generation takes over, the
// link stops or a send fails.
void agent::stream(std::stop_token link, std::uint64_t gen) {
  std::uint64_t last = 0;
  int sentW = 0, sentH = 0, sentMon = 0, sentCount = 0;
  frameProfile previous{0, 0};
  auto nextTick = std::chrono::steady_clock::now();
  // Ticks do not pile up: after a long pass the next one comes at once, then the rhythm resumes.
  auto waitTick = [&] {
    nextTick += frameInterval;
    auto now = std::chrono::steady_clock::now();
    // After a pass longer than one interval, nextTick is moved to now and the sleep is zero.
    if (nextTick < now) nextTick = now;
    return util::realClock().sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now), link);
  };

  for (;;) {
    frameProfile profile{};
    bool ready = false;
    {
      std::lock_guard g(mu);
      if (!viewer || peer.gen != gen || link.stop_requested()) return;
      profile = frameProfiles[static_cast<std::size_t>(peer.video.level)];
      // Before the first acknowledgement every tick captures; after it, the video pacing decides.
      ready = !peer.acks || peer.video.ready(clock_.now());
      // Forgetting the last sum makes the next capture after a monitor switch or a profile change
      // go out even if the picture is unchanged.
      if (peer.newMonitor || profile.width != previous.width || profile.quality != previous.quality) last = 0;
    }
    if (ready) {
      auto captured = frames_->captureScreen(last, profile);
      if (!captured) {
        {
          std::lock_guard g(mu);
          failure = captured.error().text();
          captureError = failure;
          captureFailed = true;
        }
        // After a failure the loop waits captureRetry instead of the usual tick.
        if (!util::realClock().sleepFor(captureRetry, link)) return;
      } else {
        clearCaptureFailure();
        if (!captured->frame.empty()) {
          int mon = frames_->selectedMonitor(), count = frames_->monitorCount();
          if (captured->width != sentW || captured->height != sentH || mon != sentMon || count != sentCount) {
            {
              std::lock_guard g(mu);
              width = captured->width;
              height = captured->height;
              failure.clear();
            }
            wire::Message screen;
            screen.Type = "screen";
            screen.Platform = platform::platformName();
            screen.Width = captured->width;
            screen.Height = captured->height;
            screen.Caps = agentCaps;
            screen.Monitors = count;
            screen.Monitor = mon;
            if (sendSealed(secure::KindJSON, util::toBytes(wire::Marshal(screen)))) return;
            sentW = captured->width, sentH = captured->height, sentMon = mon, sentCount = count;
          }
          {
            std::lock_guard g(mu);
            // Checked again because the lock was released since the top of the loop and a newer
            // viewer may have taken over.
            if (peer.gen != gen) return;
            peer.video.sent(clock_.now());
            peer.newMonitor = false;
          }
          if (sendSealed(secure::KindFrame, captured->frame)) return;
          // Only a sent frame updates last and previous; an empty capture leaves both as they
          // were.
          last = captured->sum;
          previous = profile;
        }
      }
    }
    if (!waitTick()) return;
  }
}

}  // namespace brevanta
