#pragma once
// Scripted sessions for tests: who is logged on where, and helpers that run until the test ends
// them or the service terminates them.
#include <map>

#include "platform/sessions.h"

namespace platform {

class FakeHelper final : public HelperProcess {
 public:
  struct State {
    bool running = true;
    bool terminated = false;
    SessionId session = 0;
  };
  explicit FakeHelper(std::shared_ptr<State> s) : s_(std::move(s)) {}
  bool alive() override { return s_->running; }
  void terminate() override {
    s_->running = false;
    s_->terminated = true;
  }

 private:
  std::shared_ptr<State> s_;
};

class FakeSessions final : public Sessions {
 public:
  std::optional<SessionId> session;  // the interactive user's, if anyone is logged on
  std::map<SessionId, FolderUser> users;
  int failingLaunches = 0;  // how many launches fail before one succeeds
  int launchAttempts = 0;
  std::vector<std::shared_ptr<FakeHelper::State>> helpers;  // every helper started, in order
  std::string lastCommand;  // exe, argument and folder of the last start

  std::optional<SessionId> userSession() override { return session; }
  util::Result<FolderUser> sessionUser(SessionId s) override {
    auto it = users.find(s);
    if (it == users.end()) return util::Error("sem usuário na sessão");
    return it->second;
  }
  util::Result<std::unique_ptr<HelperProcess>> startHelper(SessionId s, const std::string& exe,
                                                           const std::string& argument,
                                                           const std::string& dir) override {
    ++launchAttempts;
    lastCommand = exe + " " + argument + " @ " + dir;
    if (failingLaunches > 0) {
      --failingLaunches;
      return util::Error("CreateProcessAsUser falhou");
    }
    auto state = std::make_shared<FakeHelper::State>();
    state->session = s;
    helpers.push_back(state);
    return std::unique_ptr<HelperProcess>(std::make_unique<FakeHelper>(state));
  }
};

}  // namespace platform
