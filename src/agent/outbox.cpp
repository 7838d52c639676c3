/*
 * Keeps the outbox's mutable state in a shared State, so write callbacks from the connection can
 * still update it after the Outbox itself is gone. Every send checks closed and hands its bytes
 * over while holding State's mutex. handOverLocked adds each message's size to inFlight, and the
 * completion callback subtracts it, returns the written buffer to the pool, marks the outbox
 * closed on error and wakes waiting bulk senders. sendBulk waits only before its batch; once
 * inFlight is below the limit it seals and hands over every part, so one batch can carry inFlight
 * past bulkLimit.
 */
#include "agent/outbox.h"

namespace brevanta {

namespace {
const util::Error errGone("desconectado");
// A screen frame or a file piece; larger frames are rare and not kept.
constexpr std::size_t maxReusedFrame = 1 << 20;
}

struct Outbox::State {
  explicit State(std::size_t limit)
      : bulkLimit(limit), frames(limit + maxReusedFrame, 64 << 10, maxReusedFrame) {}

  std::mutex m;
  std::condition_variable_any room;
  const std::size_t bulkLimit;
  util::BufferPool<util::Bytes> frames;  // written frames, to seal later ones into
  std::size_t inFlight = 0;  // bytes handed to the connection, not yet written
  bool closed = false;
};

Outbox::Outbox(std::shared_ptr<net::WsConnection> conn, std::size_t bulkLimit)
    : conn_(std::move(conn)), state_(std::make_shared<State>(bulkLimit)) {}

// Callers hold state_->m. The callback holds only a weak_ptr, so once State is destroyed a late
// completion does nothing.
void Outbox::handOverLocked(bool binary, util::Bytes data) {
  const std::size_t n = data.size();
  state_->inFlight += n;
  std::weak_ptr<State> weak = state_;
  conn_->enqueue(binary, std::move(data), writeTimeout, [weak, n](const util::Error& e, util::Bytes written) {
    auto s = weak.lock();
    if (!s) return;
    // The written buffer goes back to the pool before the lock is taken, so the mutex is held only
    // for the counter and the flag.
    s->frames.give(std::move(written));
    {
      std::lock_guard g(s->m);
      s->inFlight -= n;
      // After this, every send returns errGone and a waiting sendBulk wakes and refuses.
      if (e) s->closed = true;  // the connection has closed itself
    }
    s->room.notify_all();
  });
}

util::Error Outbox::sendText(std::string_view text) {
  std::lock_guard g(state_->m);
  if (state_->closed) return errGone;
  handOverLocked(false, util::toBytes(text));
  return {};
}

util::Error Outbox::sendUrgent(secure::Channel& ch, std::uint8_t kind, std::span<const std::uint8_t> payload) {
  std::lock_guard g(state_->m);
  if (state_->closed) return errGone;
  handOverLocked(true, ch.Seal(kind, payload));
  return {};
}

util::Error Outbox::sendBulk(secure::Channel& ch, std::span<const SealedPart> parts, std::stop_token stop) {
  std::unique_lock lock(state_->m);
  state_->room.wait(lock, stop, [&] { return state_->closed || state_->inFlight < state_->bulkLimit; });
  if (state_->closed) return errGone;
  // Closed is tested first, so a closed outbox reports errGone even when stop was also requested.
  if (stop.stop_requested()) return util::Error("cancelado");
  for (const SealedPart& p : parts) {
    util::Bytes frame = state_->frames.take();
    ch.Seal(p.kind, p.payload, frame);
    handOverLocked(true, std::move(frame));
  }
  return {};
}

// Waiters are woken before the connection closes; completions that arrive later still lower
// inFlight.
void Outbox::close() {
  {
    std::lock_guard g(state_->m);
    state_->closed = true;
  }
  state_->room.notify_all();
  conn_->close();
}

}  // namespace brevanta
