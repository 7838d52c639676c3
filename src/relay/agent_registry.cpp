/*
 * Maps each agent ID to a weak reference to its live session, under one mutex; put swaps in a
 * newer session and hands back the older one, while remove leaves a slot alone once a newer
 * session owns it.
 */
#include "relay/agent_registry.h"

#include <utility>

namespace relay {

std::shared_ptr<AgentSession> AgentRegistry::put(const std::string& id, const std::shared_ptr<AgentSession>& agent) {
  std::lock_guard lock(mu_);
  std::weak_ptr<AgentSession>& slot = agents_[id];
  // An expired earlier session locks to null, so the caller only replaces one that is still alive.
  return std::exchange(slot, agent).lock();
}

void AgentRegistry::remove(const std::string& id, const AgentSession* agent) {
  std::lock_guard lock(mu_);
  auto it = agents_.find(id);
  if (it == agents_.end()) return;
  auto live = it->second.lock();
  if (!live || live.get() == agent) agents_.erase(it);
}

std::shared_ptr<AgentSession> AgentRegistry::find(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = agents_.find(id);
  return it == agents_.end() ? nullptr : it->second.lock();
}

}  // namespace relay
