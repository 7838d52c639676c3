/*
 * Each start runs one jthread: connectLoop calls runConnection to dial, register and read, and
 * sleeps with back-off between connections until stop or a final refusal. The current Outbox is
 * published in outbox_ under mu_ for senders, and Detach withdraws it when that connection ends.
 * controlMu_ orders start, stop and destruction, so stopLocked can request stop, close the
 * published outbox and join before a new loop begins or the object goes. Each step is reported
 * through events_.
 */
#include "agent/relay_link.h"

#include "agent/fingerprint.h"
#include "agent/locations.h"
#include "util/log.h"
#include "wire/limits.h"

namespace brevanta {

namespace {

// Sleeps run 2, 4, 8, 16 and then 32 s; 32 is not below 30, so it stays at 32 s from then on.
constexpr std::chrono::milliseconds firstBackoff{2000};
constexpr std::chrono::milliseconds backoffDoublingBelow{30000};
constexpr std::chrono::seconds longConnection{60};

// The relay address without trailing "/", plus "/agent".
std::string agentAddress(std::string relay) {
  while (relay.ends_with("/")) relay.pop_back();
  return relay + "/agent";
}

// Only these two exact refusal texts end the loop; any other refusal is retried.
bool refusalForGood(const std::string& error) {
  return error == "Acesso ao servidor negado" || error == "Identificação inválida";
}

}  // namespace

RelayLink::RelayLink(LinkEvents& events, util::Clock& clock, platform::SystemInfo& sys, LinkSettings settings)
    : events_(events), clock_(clock), sys_(sys), settings_(std::move(settings)), relay_(settings_.defaultRelay) {}

// Ends and joins the loop without reporting linkStopped.
RelayLink::~RelayLink() {
  std::lock_guard control(controlMu_);
  stopLocked();
}

void RelayLink::start(std::string relay, std::string accessKey) {
  std::lock_guard control(controlMu_);
  // The previous loop is joined before relay_ and the key change, so no old loop sees the new
  // values.
  stopLocked();
  {
    std::lock_guard g(mu_);
    relay_ = relay;
    accessKey_ = std::move(accessKey);
    running_ = true;
  }
  events_.linkStarting();
  // The loop gets its own copy of the address and dials only that one until the next start.
  loop_ = std::jthread([this, relay](std::stop_token stop) { connectLoop(stop, relay); });
}

void RelayLink::stop() {
  std::lock_guard control(controlMu_);
  stopLocked();
  // Reported after the join, so no event from the old loop follows it.
  events_.linkStopped();
}

void RelayLink::stopLocked() {
  // Stop first, then look for the connection: a loop that has not published its connection yet
  // sees the stop when it does (both under mu_), so no read is left waiting.
  loop_.request_stop();
  std::shared_ptr<Outbox> current;
  {
    std::lock_guard g(mu_);
    running_ = false;
    // The key is forgotten on stop; a new start must supply it again.
    accessKey_.clear();
    current = outbox_;
  }
  if (current) current->close();  // ends the read the loop may be waiting in
  // Not joinable when the link was never started.
  if (loop_.joinable()) loop_.join();
}

bool RelayLink::running() {
  std::lock_guard g(mu_);
  return running_;
}

std::string RelayLink::relay() {
  std::lock_guard g(mu_);
  return relay_;
}

std::string RelayLink::accessKey() {
  std::lock_guard g(mu_);
  return accessKey_;
}

std::shared_ptr<Outbox> RelayLink::outbox() {
  std::lock_guard g(mu_);
  return outbox_;
}

util::Error RelayLink::send(const wire::Message& m) {
  auto out = outbox();
  if (!out) return util::Error("desconectado");
  return out->sendText(wire::Marshal(m));
}

void RelayLink::connectLoop(std::stop_token stop, std::string relay) {
  auto backoff = firstBackoff;
  while (!stop.stop_requested()) {
    auto began = clock_.now();
    // gaveUp is reported only when stop did not cause the return.
    if (runConnection(stop, relay) == Outcome::refusedForGood) {
      if (!stop.stop_requested()) events_.gaveUp();
      return;
    }
    if (stop.stop_requested()) return;
    // A connection that lasted over 60 s resets back-off, so the next wait is 2 s again.
    if (clock_.now() - began > longConnection) backoff = firstBackoff;
    // Returns false when stop is requested during the sleep, ending the loop at once.
    if (!clock_.sleepFor(backoff, stop)) return;
    if (backoff < backoffDoublingBelow) backoff *= 2;
  }
}

RelayLink::Outcome RelayLink::runConnection(std::stop_token stop, const std::string& relay) {
  auto dialled = net::dial(agentAddress(relay), stop, net::DialOptions{std::chrono::seconds(45), wire::maxMessageBytes});
  if (!dialled) {
    util::logf("relay: {}", dialled.error().text());
    if (!stop.stop_requested()) events_.relayUnreachable();
    return Outcome::retry;
  }
  std::shared_ptr<net::WsConnection> conn = *dialled;
  auto out = std::make_shared<Outbox>(conn);
  {
    std::lock_guard g(mu_);
    if (stop.stop_requested()) return Outcome::retry;
    outbox_ = out;
  }
  // Runs on every return after publication. It withdraws outbox_ only if it still holds this
  // connection's outbox, closes it, and reports whether stop ended the connection.
  struct Detach {
    RelayLink& link;
    std::shared_ptr<Outbox> out;
    std::stop_token stop;
    ~Detach() {
      {
        std::lock_guard g(link.mu_);
        if (link.outbox_ == out) link.outbox_.reset();
      }
      out->close();
      link.events_.connectionEnded(stop.stop_requested());
    }
  } detach{*this, out, stop};

  auto [id, ownerSecret] = events_.registrationIdentity();
  wire::Message reg;
  reg.Type = "register";
  reg.ID = id;
  reg.Code = ownerSecret;
  reg.AccessKey = accessKey();
  reg.Platform = platform::platformName();
  reg.Name = sys_.hostName();
  reg.Installed = runningInstalled(sys_);
  reg.Fp = machineFingerprint(sys_);
  reg.Version = settings_.appVersion;
  // A failed send means the outbox is already closed, so the connection is retried.
  if (out->sendText(wire::Marshal(reg))) return Outcome::retry;

  // The first message must be text that parses and has type "registered"; a binary one is treated
  // as no answer.
  auto first = conn->read(settings_.registerTimeout);
  std::optional<wire::Message> reply;
  if (first && !first->binary) reply = wire::Unmarshal(first->data);
  if (reply && reply->Type == "registered") {
    events_.registered();
    readLoop(stop, *conn);
    return Outcome::retry;
  }
  if (!reply) return Outcome::retry;  // no answer in time, or not one we can read: retried, failure kept
  events_.refused(reply->Error);
  return refusalForGood(reply->Error) ? Outcome::refusedForGood : Outcome::retry;
}

void RelayLink::readLoop(std::stop_token stop, net::WsConnection& conn) {
  net::WsMessage msg;  // kept: the connection reads later messages into its memory
  while (!stop.stop_requested()) {
    // A read error ends the loop; runConnection then returns retry and the back-off applies.
    if (conn.read(msg) || stop.stop_requested()) return;
    if (msg.binary) {
      events_.relayFrame(std::span(reinterpret_cast<const std::uint8_t*>(msg.data.data()), msg.data.size()));
      continue;
    }
    if (msg.data.size() > wire::maxTextBytes) continue;  // no control text is this long
    // Text that does not parse is dropped and reading goes on.
    if (auto m = wire::Unmarshal(msg.data)) events_.relayMessage(*m, stop);
  }
}

}  // namespace brevanta
