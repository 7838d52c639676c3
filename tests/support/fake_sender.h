#pragma once
// A Sender for unit tests of a session's features: records every message with its lane, can
// refuse everything as a viewer that has gone would, and can hold bulk data back the way a full
// outbox does until the test makes room.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "agent/sender.h"
#include "secure/channel.h"
#include "support/eventually.h"
#include "wire/message.h"

namespace testing_support {

class FakeSender final : public brevanta::Sender {
 public:
  struct Sent {
    std::uint8_t kind;
    std::string payload;
    bool bulk;
  };

  util::Error sendUrgent(std::uint8_t kind, std::span<const std::uint8_t> payload) override {
    std::lock_guard g(m_);
    if (gone_) return util::Error("sem sessão");
    sent_.push_back({kind, std::string(payload.begin(), payload.end()), false});
    return {};
  }

  util::Error sendBulk(std::span<const brevanta::SealedPart> parts, std::stop_token stop) override {
    std::unique_lock lock(m_);
    const bool held = !gone_ && bulkRoom_ <= 0;
    bulkWaiting_ += held;
    room_.wait(lock, stop, [&] { return gone_ || bulkRoom_ > 0; });
    bulkWaiting_ -= held;
    if (gone_) return util::Error("sem sessão");
    if (stop.stop_requested()) return util::Error("cancelado");
    --bulkRoom_;
    for (const auto& p : parts) sent_.push_back({p.kind, std::string(p.payload.begin(), p.payload.end()), true});
    return {};
  }

  // Every later send fails.
  void leave() {
    {
      std::lock_guard g(m_);
      gone_ = true;
    }
    room_.notify_all();
  }
  // Bulk sends beyond `n` wait for room; unlimited by default.
  void limitBulk(int n) {
    std::lock_guard g(m_);
    bulkRoom_ = n;
  }
  void addRoom(int n) {
    {
      std::lock_guard g(m_);
      bulkRoom_ += n;
    }
    room_.notify_all();
  }

  // Bulk sends that found no room and are waiting for it.
  int bulkWaiting() {
    std::lock_guard g(m_);
    return bulkWaiting_;
  }

  std::vector<Sent> sent() {
    std::lock_guard g(m_);
    return sent_;
  }
  // The JSON messages sent so far, in order.
  std::vector<wire::Message> messages() {
    std::vector<wire::Message> out;
    for (const Sent& s : sent())
      if (s.kind == secure::KindJSON) out.push_back(wire::Unmarshal(s.payload).value_or(wire::Message{}));
    return out;
  }
  // Waits (bounded) until at least `n` messages of any kind were sent.
  bool awaitSent(std::size_t n) {
    return eventually([&] { return sent().size() >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable_any room_;
  std::vector<Sent> sent_;
  bool gone_ = false;
  int bulkRoom_ = 1 << 30;
  int bulkWaiting_ = 0;
};

}  // namespace testing_support
