#pragma once
// The agent's one logger: lines with date and time on standard error.
#include <fmt/core.h>

#include <string_view>

namespace util {

void logLine(std::string_view line);
[[noreturn]] void fatalLine(std::string_view line);  // logs, then ends the process with status 1

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
[[noreturn]] void fatalf(fmt::format_string<Args...> format, Args&&... args) {
  fatalLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace util
