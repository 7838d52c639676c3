#pragma once
// One thread that runs posted tasks one after another, in the order they were posted. A producer
// that gets ahead of it waits once the tasks not yet finished weigh more than a bound, so a slow
// task slows its producer instead of piling up memory. Destroying the worker stops it: the running task
// sees its stop token, tasks not begun are dropped, and the thread is joined.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace util {

class SerialWorker {
 public:
  using Task = std::function<void(std::stop_token)>;

  explicit SerialWorker(std::size_t maxPendingWeight = 0);
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues `task` of `weight` (bytes it carries, say); waits while the queued weight is over the
  // bound, unless `stop` or the worker's own stop ends the wait. False when the task was dropped.
  bool post(Task task, std::size_t weight = 0, std::stop_token stop = {});
  // Ends the worker now; later posts are dropped. Safe to call more than once.
  void stop();

 private:
  struct Item {
    Task task;
    std::size_t weight;
  };
  void run(std::stop_token stop);

  const std::size_t maxPendingWeight_;
  std::mutex m_;
  std::condition_variable_any cv_;
  std::deque<Item> items_;
  std::size_t pendingWeight_ = 0;
  bool stopped_ = false;
  std::jthread thread_;  // last: it starts once everything above exists
};

}  // namespace util
