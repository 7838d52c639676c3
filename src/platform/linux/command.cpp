/*
 * Spawns a command with its standard output captured through a pipe and reads that pipe to end of
 * file. It then reaps the child and turns its wait status into a CommandResult.
 */
#include "platform/linux/command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform::linux_host {

util::Result<CommandResult> runCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) return util::Error("comando vazio");
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return util::Error(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's copy on fd 1 loses close-on-exec, while both original pipe ends close at its exec.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> words(argv);
  std::vector<char*> pointers;
  for (auto& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return util::Error(argv[0] + ": " + std::strerror(rc));
  }
  CommandResult result;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal maps above 128: signal 9 gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace platform::linux_host
