#pragma once
// Short-lived tasks that belong to one owner: each runs on a thread of its own, threads that have
// ended are joined as new ones start, and closing the group joins every task, including any that
// a task still starting spawned meanwhile. After closing, spawn refuses.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace util {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { closeAndJoin(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // False (and `task` not run) once the group is closing.
  bool spawn(std::function<void()> task);
  // Refuses new tasks, then joins until none is left. Must not be called from one of the tasks.
  void closeAndJoin();

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  std::mutex m_;
  bool closing_ = false;
  std::vector<Task> tasks_;
};

}  // namespace util
