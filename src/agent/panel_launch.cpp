/*
 * issue makes each code from 16 random bytes as hex and stamps it with the clock; redeem searches
 * the live codes oldest first.
 */
#include "agent/panel_launch.h"

#include <array>

#include <openssl/crypto.h>

#include "util/bytes.h"
#include "util/log.h"

namespace brevanta {

std::string PanelLaunch::issue() {
  std::array<std::uint8_t, 16> random{};
  util::randomBytes(random);
  Code code{util::toHex(random), clock_.now()};
  std::lock_guard g(mu_);
  live_.push_back(code);
  // The ninth live code evicts the oldest, so only the eight most recent can still be redeemed.
  if (live_.size() > maxLiveLaunchCodes) live_.pop_front();
  return code.value;
}

bool PanelLaunch::redeem(std::string_view code) {
  auto now = clock_.now();
  std::lock_guard g(mu_);
  for (auto it = live_.begin(); it != live_.end(); ++it) {
    // Constant time: how long a refusal takes tells nothing about how close a guess was.
    if (it->value.size() != code.size() || CRYPTO_memcmp(it->value.data(), code.data(), code.size()) != 0) continue;
    // Exactly 120 s after issue still counts. An expired code is erased too, so it cannot be tried
    // again.
    bool inTime = now - it->issued <= launchCodeLife;
    live_.erase(it);
    return inTime;
  }
  util::logf("interface local: código de abertura desconhecido ou já usado");
  return false;
}

}  // namespace brevanta
