#include "agent/agent.h"

#include "agent/lang.h"

namespace brevanta {

std::chrono::seconds lockWait(int fails) {
  if (fails < 5) return std::chrono::seconds{0};
  return std::min(std::chrono::seconds{30} * (1 << std::min(fails - 5, 4)), std::chrono::seconds{300});
}

agent::agent(const identity& ident, bool unattendedAccess, std::string token, AgentSettings settings,
             util::Clock& clock, platform::Dialogs& dialogs, platform::SystemInfo& sys)
    : clock_(clock),
      dialogs_(dialogs),
      sys_(sys),
      settings_(std::move(settings)),
      approvalCaption_(text("approveTitle", sys)),
      id(ident.ID),
      code(ident.Password),
      owner(ident.Owner),
      relay(settings_.defaultRelay),
      csrf(std::move(token)),
      unattended(unattendedAccess) {}

agent::~agent() {
  stop();  // ends the link, and with it any pending request and its box
  std::vector<Task> tasks;
  {
    std::lock_guard g(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.join();
}

void agent::spawn(std::function<void()> task) {
  std::vector<Task> finished;
  std::lock_guard g(tasksMu_);
  std::erase_if(tasks_, [&](Task& t) {
    if (!*t.done) return false;
    finished.push_back(std::move(t));
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{done, std::thread([task = std::move(task), done] {
                          task();
                          *done = true;
                        })});
  for (auto& t : finished) t.thread.join();  // already ended: returns at once
}

std::string agent::stateWord() {
  std::lock_guard g(mu);
  return state;
}

std::string agent::failureText() {
  std::lock_guard g(mu);
  return failure;
}

std::string agent::password() {
  std::lock_guard g(mu);
  return code;
}

std::string agent::relayAddress() {
  std::lock_guard g(mu);
  return relay;
}

bool agent::viewerAdmitted() {
  std::lock_guard g(mu);
  return viewer;
}

std::uint64_t agent::viewerGeneration() {
  std::lock_guard g(mu);
  return peer.gen;
}

}  // namespace brevanta
