#pragma once
// The record of an installed update that has not yet confirmed itself healthy.
#include <chrono>
#include <string>
#include <string_view>

#include "util/error.h"

namespace update {

inline constexpr std::chrono::seconds HealthLimit{240};

struct Pending {
  std::string From;
  std::string To;
  std::chrono::system_clock::time_point At;
  bool Healthy = false;

  // Not confirmed healthy, and more than HealthLimit has passed from At to `now`.
  bool NeedsRollback(std::chrono::system_clock::time_point now) const;
  bool operator==(const Pending&) const = default;
};

std::string EncodePending(const Pending& p);
util::Result<Pending> DecodePending(std::string_view text);

}  // namespace update
