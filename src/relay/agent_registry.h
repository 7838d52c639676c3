#pragma once
// The agents online now, one per ID.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace relay {

class AgentSession;

class AgentRegistry {
 public:
  // Makes `agent` the live agent of `id`; returns the one it replaces, if any.
  std::shared_ptr<AgentSession> put(const std::string& id, const std::shared_ptr<AgentSession>& agent);
  // Forgets `agent`, unless a newer registration of `id` has already replaced it.
  void remove(const std::string& id, const AgentSession* agent);
  std::shared_ptr<AgentSession> find(const std::string& id) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::weak_ptr<AgentSession>> agents_;
};

}  // namespace relay
