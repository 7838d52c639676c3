#pragma once
// RFC 3339 times: written with as many fractional digits as needed, in UTC ("Z") or local time,
// read with any fraction and any offset.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace util {

std::string formatRFC3339(std::chrono::system_clock::time_point t);
// The same instant on a wall clock `utcOffset` ahead of UTC, the local zone's offset at `t`
// (platform::SystemInfo::utcOffset): "+hh:mm" / "-hh:mm", or "Z" where the offset is zero.
std::string formatRFC3339Local(std::chrono::system_clock::time_point t, std::chrono::seconds utcOffset);
std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

}  // namespace util
