#pragma once
// RFC 3339 times: written in UTC with as many fractional digits as needed ("Z" as the offset),
// read with any fraction and any offset.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace util {

std::string formatRFC3339(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

}  // namespace util
