/*
 * Writes each line to standard error behind a local date and time, one whole line at a time under
 * logMu, and flushes it so it shows at once; fatalLine logs through the same path and then ends
 * the process.
 */
#include "util/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace util {

namespace {
std::mutex logMu;  // one line at a time; also guards std::localtime's shared buffer
}

void logLine(std::string_view line) {
  std::lock_guard lock(logMu);
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  char stamp[32] = "";
  // When localtime fails the stamp stays empty, so the line is still written, led by a single
  // space.
  if (const std::tm* local = std::localtime(&now)) std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", local);
  std::fprintf(stderr, "%s %.*s\n", stamp, static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

void fatalLine(std::string_view line) {
  logLine(line);
  std::exit(1);
}

}  // namespace util
