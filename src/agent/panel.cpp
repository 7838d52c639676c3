// What the local panel reads and changes: the status snapshot, the moment a panel last asked, and
// the unattended switch.
#include "agent/agent.h"
#include "agent/locations.h"

namespace brevanta {

bool Agent::runningInstalled() { return brevanta::runningInstalled(sys_); }

wire::Message Agent::status() {
  bool installed = runningInstalled();  // outside mu_: it looks up the program's own path
  std::string relay = link_.relay();
  auto chatLines = static_cast<std::int64_t>(chat_.size());
  std::lock_guard g(mu_);
  wire::Message m;
  m.Type = "status";
  m.ID = id_;
  m.Code = password_;
  m.Action = state_;
  m.Text = received_;
  m.Width = width_;
  m.Height = height_;
  m.Connected = viewerAdmitted_;
  m.Configured = !settings_.defaultRelay.empty() && !settings_.defaultAccessKey.empty();
  m.Relay = relay;
  m.Error = failure_;
  m.Size = chatLines;
  m.Installed = installed;
  m.CanInstall = !installed;
  m.Unattended = unattended_;
  return m;
}

void Agent::panelPolled() { chat_.panelPolled(); }

util::Clock::time_point Agent::panelLastSeen() { return chat_.panelLastSeen(); }

void Agent::setPanelURL(std::string url) { chat_.setPanelURL(std::move(url)); }

void Agent::openPanel() {
  std::string address = chat_.panelURL();
  if (!address.empty()) openBrowser(panelLaunchURL(address));
}

util::Error Agent::setUnattended(bool enabled) {
  Identity next;
  {
    std::lock_guard g(mu_);
    next = Identity{id_, password_, ownerSecret_, enabled};
  }
  if (util::Error e = saveIdentity(next, sys_)) return e;
  std::lock_guard g(mu_);
  unattended_ = enabled;
  return {};
}

}  // namespace brevanta
