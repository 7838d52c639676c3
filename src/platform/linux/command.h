#pragma once
// Running a system command and waiting for it (systemctl, pkexec).
#include <string>
#include <vector>

#include "util/error.h"

namespace platform::linux_host {

struct CommandResult {
  int exitCode = 0;    // 128 + the signal's number when a signal ended it
  std::string output;  // what it wrote to its standard output
};

// Runs `argv[0]`, found on the search path, with the rest as its arguments; its standard error
// goes to ours. An error when it could not be started.
util::Result<CommandResult> runCommand(const std::vector<std::string>& argv);

}  // namespace platform::linux_host
