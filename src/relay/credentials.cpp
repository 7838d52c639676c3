/*
 * Compares secrets byte for byte through util::constantTimeEqual; anyEqual checks every stored
 * secret, so the time taken does not show which one matched, and an empty candidate matches none.
 */
#include "relay/credentials.h"

#include <cstdint>
#include <span>

#include "util/bytes.h"

namespace relay {

namespace {
std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
}  // namespace

bool equalSecrets(std::string_view a, std::string_view b) { return util::constantTimeEqual(bytesOf(a), bytesOf(b)); }

bool Credentials::anyEqual(const std::vector<std::string>& secrets, std::string_view candidate) {
  if (candidate.empty()) return false;
  bool found = false;
  for (const std::string& secret : secrets) found |= equalSecrets(secret, candidate);  // no early exit
  return found;
}

}  // namespace relay
