#pragma once
// Which owner secret each agent ID belongs to. The first registration of an ID binds it; from
// then on only that owner may register it, so nobody else can take over or push an agent offline.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "util/error.h"

namespace relay {

class OwnerBindings {
 public:
  // Keeps the bindings in `stateFile` as well (a missing file holds none); empty: memory only.
  static util::Result<std::unique_ptr<OwnerBindings>> open(const std::string& stateFile);

  // True when `id` belongs to `owner`, binding it first when it is still free. Any thread.
  bool claim(const std::string& id, const std::string& owner);

 private:
  explicit OwnerBindings(std::string stateFile) : stateFile_(std::move(stateFile)) {}
  util::Error load();
  util::Error save() const;

  const std::string stateFile_;
  std::mutex mu_;
  std::map<std::string, std::string> owners_;
};

}  // namespace relay
