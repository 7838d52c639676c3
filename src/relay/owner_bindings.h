#pragma once
// Which owner secret each agent ID belongs to. The first registration of an ID binds it; from
// then on only that owner may register it, so nobody else can take over or push an agent offline.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "util/error.h"

namespace relay {

// The access key is in every agent, so anyone may register: new bindings are bounded in number
// and in how fast one address may add them, which bounds the memory, the state file and the
// writes of it.
struct BindingLimits {
  std::size_t maxBindings = 100'000;
  std::size_t newPerSource = 20;  // new IDs one address may bind per window
  std::chrono::seconds window{60};
};

enum class Claim {
  granted,         // the ID is the owner's, or is now
  ownedByAnother,  // for good
  refusedForNow,   // a new binding over the limits: the agent may try again later
};

class OwnerBindings {
 public:
  // Keeps the bindings in `stateFile` as well (a missing file holds none); empty: memory only.
  static util::Result<std::unique_ptr<OwnerBindings>> open(const std::string& stateFile, BindingLimits limits = {});

  // Whether `id` belongs to `owner`, binding it first when it is still free and `source` (the
  // registering address) may add one. Any thread.
  Claim claim(const std::string& id, const std::string& owner, const std::string& source);

 private:
  struct Window {
    std::chrono::steady_clock::time_point start{};
    std::size_t count = 0;
  };
  OwnerBindings(std::string stateFile, BindingLimits limits) : stateFile_(std::move(stateFile)), limits_(limits) {}
  util::Error load();
  util::Error save() const;
  bool newBindingAllowedLocked(const std::string& source);

  const std::string stateFile_;
  const BindingLimits limits_;
  std::mutex mu_;
  std::map<std::string, std::string> owners_;
  std::map<std::string, Window> recent_;  // new bindings per address in the current window
};

}  // namespace relay
