/*
 * Runs queued tasks on one jthread, sharing a deque, a running weight total and a stopped flag
 * under one mutex and one condition variable. post waits on that variable for room, then appends
 * an item; run takes items from the front, runs each outside the lock, then subtracts its weight
 * and wakes waiting producers. stop clears the queue, wakes every waiter, requests the thread's
 * stop and joins it.
 */
#include "util/serial_worker.h"

namespace util {

SerialWorker::SerialWorker(std::size_t maxPendingWeight)
    : maxPendingWeight_(maxPendingWeight), thread_([this](std::stop_token stop) { run(stop); }) {}

SerialWorker::~SerialWorker() { stop(); }

bool SerialWorker::post(Task task, std::size_t weight, std::stop_token stop) {
  std::unique_lock lock(m_);
  // A single task heavier than the bound still goes once the queue is empty.
  cv_.wait(lock, stop, [&] { return stopped_ || pendingWeight_ == 0 || pendingWeight_ + weight <= maxPendingWeight_; });
  // The wait also ends when the token's stop is requested with the predicate still false, so both
  // stop sources are checked again here.
  if (stopped_ || stop.stop_requested()) return false;
  items_.push_back(Item{std::move(task), weight});
  pendingWeight_ += weight;
  cv_.notify_all();
  return true;
}

void SerialWorker::stop() {
  {
    std::lock_guard g(m_);
    stopped_ = true;
    // Tasks not begun are dropped and their weight forgotten, so producers blocked in post wake
    // and see stopped_.
    items_.clear();
    pendingWeight_ = 0;
  }
  cv_.notify_all();
  thread_.request_stop();
  // A task that calls stop on the worker's own thread skips the join, since a thread cannot join
  // itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SerialWorker::run(std::stop_token stop) {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, stop, [&] { return !items_.empty(); });
      // Once stop is requested, queued items are left unrun even when the queue is not empty.
      if (stop.stop_requested() || items_.empty()) return;
      item = std::move(items_.front());
      items_.pop_front();
    }
    item.task(stop);
    {
      std::lock_guard g(m_);
      // min keeps the total from going below zero, since stop may have reset it to zero while this
      // task ran.
      pendingWeight_ -= std::min(pendingWeight_, item.weight);
    }
    cv_.notify_all();
  }
}

}  // namespace util
