#pragma once
// What every agent and viewer session of one relay shares.
#include <chrono>

#include "relay/agent_registry.h"
#include "relay/credentials.h"
#include "relay/owner_bindings.h"

namespace relay {

struct SessionContext {
  const Credentials& credentials;
  OwnerBindings& owners;
  AgentRegistry& agents;
  std::chrono::milliseconds pairingTimeout;  // see ConnectionLimits
};

}  // namespace relay
