#pragma once
// The relay link: dial, register, reconnect with back-off, and read. At most one connect loop runs,
// however start and stop are called and from how many tasks: start always ends the previous loop
// first, and stop returns once the loop has ended. The current connection's Outbox is the only
// writer; the reader hands every message to the agent.
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

#include "agent/outbox.h"
#include "platform/system_info.h"
#include "util/clock.h"
#include "util/error.h"
#include "wire/message.h"

namespace brevanta {

inline constexpr const char* failureRelayDown = "Servidor indisponível. Tentando de novo…";

// What the link reports; called from the link's own task unless noted.
class LinkEvents {
 public:
  virtual ~LinkEvents() = default;
  // Under start's or stop's serialisation, before a new loop starts or after the old one ended.
  virtual void linkStarting() = 0;
  virtual void linkStopped() = 0;
  // Who registers: this computer's ID and owner secret.
  virtual std::pair<std::string, std::string> registrationIdentity() = 0;
  virtual void relayUnreachable() = 0;
  virtual void registered() = 0;
  // The relay refused the registration with `error` (possibly empty).
  virtual void refused(const std::string& error) = 0;
  // The refusal was final: the loop has ended without stop.
  virtual void gaveUp() = 0;
  virtual void relayMessage(const wire::Message& m, std::stop_token link) = 0;
  virtual void relayFrame(std::span<const std::uint8_t> frame) = 0;
  // A connection has ended, registered or not; `stopping` when stop ended it.
  virtual void connectionEnded(bool stopping) = 0;
};

struct LinkSettings {
  std::string appVersion;
  std::string defaultRelay;  // the address shown before the first start
  // How long the relay has to answer "register"; tests shorten it, since the deadline runs on the
  // connection's own timer rather than the agent's clock.
  std::chrono::milliseconds registerTimeout{15000};
};

class RelayLink {
 public:
  RelayLink(LinkEvents& events, util::Clock& clock, platform::SystemInfo& sys, LinkSettings settings);
  ~RelayLink();
  RelayLink(const RelayLink&) = delete;
  RelayLink& operator=(const RelayLink&) = delete;

  void start(std::string relay, std::string accessKey);
  void stop();
  bool running();
  std::string relay();
  std::string accessKey();
  // The current connection's writer; null between connections.
  std::shared_ptr<Outbox> outbox();
  // One of the relay's own messages on the current connection.
  util::Error send(const wire::Message& m);

 private:
  enum class Outcome { retry, refusedForGood };
  void connectLoop(std::stop_token stop, std::string relay);
  Outcome runConnection(std::stop_token stop, const std::string& relay);
  void readLoop(std::stop_token stop, net::WsConnection& conn);
  void stopLocked();

  LinkEvents& events_;
  util::Clock& clock_;
  platform::SystemInfo& sys_;
  const LinkSettings settings_;

  std::mutex controlMu_;  // serialises start and stop
  std::jthread loop_;

  std::mutex mu_;  // guards the rest
  std::string relay_;
  std::string accessKey_;
  bool running_ = false;
  std::shared_ptr<Outbox> outbox_;
};

}  // namespace brevanta
