#pragma once
// The fuzzers' own checks. A broken promise of the code under test stops the run the way a crash
// does, so libFuzzer keeps the input that broke it. The message goes to a copy of the standard
// error taken before libFuzzer starts: scripts/fuzz runs with -close_fd_mask=2, which silences
// the log lines of the code under test, not these.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline const int checkReportFd = ::dup(2);

[[noreturn]] inline void checkFailed(const char* condition, const char* file, int line) {
  ::dprintf(checkReportFd >= 0 ? checkReportFd : 2, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace fuzz

// Unlike assert, not turned off by NDEBUG: the fuzz build is an optimised one.
#define FUZZ_CHECK(condition) ((condition) ? void(0) : ::fuzz::checkFailed(#condition, __FILE__, __LINE__))
