// What the local panel reads and changes: the status snapshot, the moment a panel last asked, and
// the unattended switch.
#include "agent/agent.h"
#include "agent/locations.h"

namespace brevanta {

wire::Message agent::status() {
  bool installed = runningInstalled(sys_);  // outside mu: it looks up the program's own path
  std::lock_guard g(mu);
  wire::Message m;
  m.Type = "status";
  m.ID = id;
  m.Code = code;
  m.Action = state;
  m.Text = received;
  m.Width = width;
  m.Height = height;
  m.Connected = viewer;
  m.Configured = !settings_.defaultRelay.empty() && !settings_.defaultAccessKey.empty();
  m.Relay = relay;
  m.Error = failure;
  m.Size = static_cast<std::int64_t>(chat.size());
  m.Installed = installed;
  m.CanInstall = !installed;
  m.Unattended = unattended;
  return m;
}

void agent::panelPolled() {
  auto now = clock_.now();
  std::lock_guard g(mu);
  panelSeen = now;
}

util::Clock::time_point agent::panelLastSeen() {
  std::lock_guard g(mu);
  return panelSeen;
}

void agent::setPanelURL(std::string url) {
  std::lock_guard g(mu);
  panelURL = std::move(url);
}

util::Error agent::setUnattended(bool enabled) {
  identity next;
  {
    std::lock_guard g(mu);
    next = identity{id, code, owner, enabled};
  }
  if (util::Error e = saveIdentity(next, sys_)) return e;
  std::lock_guard g(mu);
  unattended = enabled;
  return {};
}

}  // namespace brevanta
