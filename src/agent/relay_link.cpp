// The relay link: dial, registration, reconnection with back-off, the read loop.
#include <fmt/core.h>

#include "agent/agent.h"
#include "agent/fingerprint.h"
#include "agent/locations.h"
#include "util/log.h"

namespace brevanta {

namespace {

constexpr std::chrono::milliseconds firstBackoff{2000};
constexpr std::chrono::milliseconds backoffDoublingBelow{30000};
constexpr std::chrono::seconds longConnection{60};

bool allowedScheme(const std::string& relay) {
  return relay.starts_with("wss://") || relay.starts_with("ws://127.0.0.1:") || relay.starts_with("ws://localhost:");
}

// The relay address without trailing "/", plus "/agent".
std::string agentAddress(std::string relay) {
  while (relay.ends_with("/")) relay.pop_back();
  return relay + "/agent";
}

}  // namespace

util::Error agent::start(std::string relayURL, std::string key) {
  if (relayURL.empty()) relayURL = settings_.defaultRelay;
  if (key.empty()) key = settings_.defaultAccessKey;
  if (!allowedScheme(relayURL)) return util::Error("use wss:// para conexão pela internet");
  stop();
  std::stop_source source;
  {
    std::lock_guard g(mu);
    cancel = source;
    relay = relayURL;
    accessKey = key;
    failure.clear();
    state = stateConnecting;
  }
  spawn([this, source, relayURL]() { connect(source.get_token(), relayURL); });
  return {};
}

void agent::stop() {
  std::optional<std::stop_source> c;
  std::shared_ptr<net::WsConnection> old;
  {
    std::lock_guard g(mu);
    c.swap(cancel);
    old.swap(conn);
    viewer = false;
    state = stateStopped;
    accessKey.clear();
  }
  if (c) c->request_stop();
  if (old) old->close();
  hooks.releaseAllInput();
}

void agent::connect(std::stop_token stop, std::string relayURL) {
  auto backoff = firstBackoff;
  while (!stop.stop_requested()) {
    auto began = clock_.now();
    if (session(stop, relayURL)) {
      std::lock_guard g(mu);
      if (!stop.stop_requested()) state = stateDisconnected;
      return;
    }
    if (stop.stop_requested()) return;
    if (clock_.now() - began > longConnection) backoff = firstBackoff;
    if (!clock_.sleepFor(backoff, stop)) return;
    if (backoff < backoffDoublingBelow) backoff *= 2;
  }
}

bool agent::session(std::stop_token stop, const std::string& relayURL) {
  auto dialled = net::dial(agentAddress(relayURL), stop, net::DialOptions{std::chrono::seconds(45), maxRelayMessage});
  if (!dialled) {
    util::logf("relay: {}", dialled.error().text());
    std::lock_guard g(mu);
    if (!stop.stop_requested()) {
      state = stateConnecting;
      failure = failureRelayDown;
    }
    return false;
  }
  std::shared_ptr<net::WsConnection> c = *dialled;
  struct CleanUp {
    agent* self;
    std::stop_token stop;
    std::shared_ptr<net::WsConnection> c;
    ~CleanUp() {
      self->cleanUpConnection(stop, c);
      c->close();
    }
  } cleanUp{this, stop, c};

  if (stop.stop_requested()) return false;
  wire::Message reg;
  reg.Type = "register";
  {
    std::lock_guard g(mu);
    conn = c;
    reg.ID = id;
    reg.Code = owner;
    reg.AccessKey = accessKey;
  }
  reg.Platform = platform::platformName();
  reg.Name = sys_.hostName();
  reg.Installed = runningInstalled(sys_);
  reg.Fp = machineFingerprint(sys_);
  reg.Version = settings_.appVersion;
  if (sendJSON(reg)) return false;

  auto first = c->read(settings_.registerTimeout);
  std::optional<wire::Message> reply;
  if (first && !first->binary) reply = wire::Unmarshal(first->data);
  if (reply && reply->Type == "registered") {
    {
      std::lock_guard g(mu);
      state = stateReady;
      failure.clear();
    }
    readLoop(stop, c);
    endViewer();
    return false;
  }
  if (!reply) return false;  // no answer in time, or not one we can read: retried, failure kept
  std::lock_guard g(mu);
  if (!reply->Error.empty()) failure = reply->Error;
  return reply->Error == "Acesso ao servidor negado" || reply->Error == "Identificação inválida";
}

void agent::cleanUpConnection(std::stop_token stop, const std::shared_ptr<net::WsConnection>& c) {
  bool wasCurrent = false;
  {
    std::lock_guard g(mu);
    if (conn == c) {
      wasCurrent = true;
      conn.reset();
      viewer = false;
      if (!stop.stop_requested()) state = stateConnecting;
    }
  }
  if (wasCurrent) hooks.releaseAllInput();
}

void agent::readLoop(std::stop_token stop, const std::shared_ptr<net::WsConnection>& c) {
  while (!stop.stop_requested()) {
    auto msg = c->read();
    if (!msg || stop.stop_requested()) return;
    if (msg->binary) {
      handleSealed(msg->data);
      continue;
    }
    auto m = wire::Unmarshal(msg->data);
    if (!m) continue;
    if (m->Type == "viewer_left") {
      endViewer();
    } else if (m->Type == "viewer_joined") {
      beginHandshake();
      std::lock_guard g(mu);
      peer.trusted = m->Trusted;
    } else if (m->Type == "pake") {
      finishHandshake(stop, *m);
    }
  }
}

util::Error agent::send(int kind, std::string_view data) {
  std::lock_guard w(writeMu);
  std::shared_ptr<net::WsConnection> c;
  {
    std::lock_guard g(mu);
    c = conn;
  }
  if (!c) return util::Error("desconectado");
  util::Error e = c->write(kind == 2, data, writeTimeout);
  if (e) c->close();
  return e;
}

util::Error agent::sendJSON(const wire::Message& m) { return send(1, wire::Marshal(m)); }

util::Error agent::newPassword() {
  identity next;
  std::string relayURL, key;
  bool running = false;
  {
    std::lock_guard g(mu);
    next = identity{id, randomDigits(8), owner, unattended};
    relayURL = relay;
    key = accessKey;
    running = cancel.has_value();
  }
  if (saveIdentity(next, sys_)) return util::Error("não foi possível gravar a nova senha");
  {
    std::lock_guard g(mu);
    code = next.Password;
  }
  if (running) return start(relayURL, key);
  return {};
}

}  // namespace brevanta
