#pragma once
// A running relay: listens, accepts agents and viewers, and pairs them, on its own threads.
#include <memory>
#include <string>

#include "relay/config.h"
#include "relay/connection.h"
#include "util/error.h"

namespace relay {

class Server {
 public:
  // Listening once this returns; fails when the state file, the certificate or the address is unusable.
  static util::Result<std::unique_ptr<Server>> start(const RelayConfig& config, const ConnectionLimits& limits = {});
  ~Server();  // stops

  // Where clients reach it: "ws://host:port" or "wss://host:port", with the real port.
  const std::string& url() const;
  // Ends every connection and joins the threads; the configuration's state file is already current.
  void stop();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace relay
