/*
 * Binds agent IDs to owner secrets under one mutex, loading them from the state file at open and
 * rewriting the whole file after each new binding. claim grants an existing binding only on a
 * matching secret, and adds a new one only below maxBindings and within the per-address window
 * kept in recent_. Saving goes through a temporary file that is then renamed over the old one.
 */
#include "relay/owner_bindings.h"

#include <system_error>

#include <fmt/core.h>

#include "platform/files.h"
#include "relay/credentials.h"
#include "relay/protocol.h"
#include "util/json.h"
#include "util/log.h"
#include "util/paths.h"

namespace relay {

util::Result<std::unique_ptr<OwnerBindings>> OwnerBindings::open(const std::string& stateFile, BindingLimits limits) {
  std::unique_ptr<OwnerBindings> bindings(new OwnerBindings(stateFile, limits));
  // A missing file loads nothing, but a malformed one makes open fail instead of starting with the
  // entries read before the bad one.
  if (!stateFile.empty())
    if (util::Error e = bindings->load()) return e;
  return bindings;
}

Claim OwnerBindings::claim(const std::string& id, const std::string& owner, const std::string& source) {
  std::lock_guard lock(mu_);
  if (auto it = owners_.find(id); it != owners_.end())
    return equalSecrets(it->second, owner) ? Claim::granted : Claim::ownedByAnother;
  // Once maxBindings is reached the window is never consulted, so a refusal there does not use up
  // the address's allowance.
  if (owners_.size() >= limits_.maxBindings || !newBindingAllowedLocked(source)) return Claim::refusedForNow;
  owners_.emplace(id, owner);
  if (!stateFile_.empty())
    // The binding still holds for this run; a later save writes it along with the next one.
    if (util::Error e = save()) util::logf("arquivo de estado não gravado: {}", e.text());
  return Claim::granted;
}

bool OwnerBindings::newBindingAllowedLocked(const std::string& source) {
  auto now = std::chrono::steady_clock::now();
  constexpr std::size_t prunedAbove = 4096;  // addresses remembered before old windows are dropped
  // Expired windows are swept only once more than prunedAbove addresses are tracked, which bounds
  // recent_ without scanning it on every claim.
  if (recent_.size() > prunedAbove)
    std::erase_if(recent_, [&](const auto& entry) { return now - entry.second.start >= limits_.window; });
  Window& w = recent_[source];
  // With the defaults, an address's 21st new ID within a window is refused; the first new ID after
  // the window has passed starts a fresh window with its count at zero.
  if (now - w.start >= limits_.window) w = Window{now, 0};
  if (w.count >= limits_.newPerSource) return false;
  ++w.count;
  return true;
}

util::Error OwnerBindings::load() {
  auto text = platform::readFile(stateFile_);
  if (!text) return text.error().is(platform::ErrNotExist) ? util::Error() : text.error();
  const util::Error invalid(fmt::format("arquivo de estado {} inválido", stateFile_));
  auto state = util::json::parseObject(*text);
  if (!state.is_object()) return invalid;
  for (const auto& [id, owner] : state.items()) {
    if (!owner.is_string() || !protocol::validAgentID(id) || !protocol::validOwnerSecret(owner.get<std::string>()))
      return invalid;
    owners_[id] = owner.get<std::string>();
  }
  return {};
}

util::Error OwnerBindings::save() const {
  util::json::Writer w;
  w.beginObject();
  for (const auto& [id, owner] : owners_) {
    w.key(id);
    w.string(owner);
  }
  w.endObject();
  // A crash mid-write must leave the previous bindings, not a torn file.
  std::string tmp = stateFile_ + ".tmp";
  if (util::Error e = platform::writePrivateFile(tmp, w.text())) return e;
  std::error_code ec;
  std::filesystem::rename(util::fsPath(tmp), util::fsPath(stateFile_), ec);
  if (ec) return util::Error(fmt::format("rename {} {}: {}", tmp, stateFile_, ec.message()));
  return {};
}

}  // namespace relay
