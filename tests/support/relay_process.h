#pragma once
// Our relay, started as a child process on 127.0.0.1 with a configuration written for the test;
// its address is read from the line it prints once listening.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testing_support {

class RelayProcess {
 public:
  // `config` is the JSON configuration; "listen" should be "127.0.0.1:0".
  explicit RelayProcess(const std::string& config) {
    std::string path = dir_ / "relay.json";
    writeAll(path, config);
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string exe = BREVANTA_RELAY_EXE;
    std::vector<char*> argv{exe.data(), const_cast<char*>("--config"), path.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[512];
    if (f && std::fgets(line, sizeof line, f)) {
      std::string s(line);
      const std::string prefix = "BREVANTA_RELAY_LISTEN ";
      if (s.starts_with(prefix)) url_ = s.substr(prefix.size(), s.find_last_not_of("\r\n") + 1 - prefix.size());
    }
    if (f) std::fclose(f);
  }
  ~RelayProcess() { stop(); }
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  // "ws://127.0.0.1:PORT", or empty when the relay did not come up.
  const std::string& url() const { return url_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace testing_support
