#pragma once
// Our relay, started as a child process with a configuration written for the test; its address
// is read from the line it prints once listening.
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace testing_support {

class RelayProcess {
 public:
  // `config` is the JSON configuration; "listen" should be "127.0.0.1:0".
  explicit RelayProcess(const std::string& config) {
    std::string path = dir_ / "relay.json";
    writeAll(path, config);
    child_ = std::make_unique<ChildProcess>(BREVANTA_RELAY_EXE, std::vector<std::string>{"--config", path},
                                            std::vector<std::string>{}, /*captureStderr=*/false);
    const std::string prefix = "BREVANTA_RELAY_LISTEN ";
    if (auto line = child_->readLine(); line && line->starts_with(prefix)) url_ = line->substr(prefix.size());
  }
  ~RelayProcess() { stop(); }

  // "ws://127.0.0.1:PORT" or "wss://…", or empty when the relay did not come up.
  const std::string& url() const { return url_; }

  void stop() {
    if (!child_) return;
    child_->signal(SIGTERM);
    child_->wait();
    child_.reset();
  }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> child_;
  std::string url_;
};

}  // namespace testing_support
