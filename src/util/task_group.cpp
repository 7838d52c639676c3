/*
 * Keeps one thread per spawned task, each with a shared done flag its thread sets after the task
 * returns. spawn reaps threads whose flag is set and joins them outside the lock; closeAndJoin
 * marks the group closing and joins in rounds until the list it takes is empty.
 */
#include "util/task_group.h"

namespace util {

bool TaskGroup::spawn(std::function<void()> task) {
  std::vector<Task> finished;
  {
    std::lock_guard g(m_);
    if (closing_) return false;
    std::erase_if(tasks_, [&](Task& t) {
      if (!*t.done) return false;
      finished.push_back(std::move(t));
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    // done is shared with the thread, so the flag stays valid wherever the Task entry moves.
    tasks_.push_back(Task{done, std::thread([task = std::move(task), done] {
                            task();
                            *done = true;
                          })});
  }
  // Joining outside the lock keeps other spawns from waiting on it.
  for (auto& t : finished) t.thread.join();  // already ended: returns at once
  return true;
}

void TaskGroup::closeAndJoin() {
  for (;;) {
    std::vector<Task> tasks;
    {
      std::lock_guard g(m_);
      closing_ = true;
      tasks.swap(tasks_);
    }
    if (tasks.empty()) return;
    // Joined outside the lock, so a running task that calls spawn gets its refusal instead of
    // blocking on the mutex.
    for (auto& t : tasks) t.thread.join();
  }
}

}  // namespace util
