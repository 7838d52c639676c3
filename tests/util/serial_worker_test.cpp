#include "util/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "util/once_signal.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

// A post that must stay waiting: it has not returned after a short while.
bool staysWaiting(std::future<bool>& post) { return post.wait_for(50ms) == std::future_status::timeout; }

TEST(SerialWorker, RunsTasksOneAfterAnotherInTheOrderPosted) {
  std::vector<int> order;  // touched by the worker's thread only, until `done`
  std::atomic<int> running{0};
  bool overlapped = false;
  util::OnceSignal done;
  util::SerialWorker w;  // last: stopped before what its tasks touch goes
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(w.post([&, i](std::stop_token) {
      if (++running > 1) overlapped = true;
      order.push_back(i);
      --running;
    }));
  ASSERT_TRUE(w.post([&](std::stop_token) { done.close(); }));
  ASSERT_TRUE(done.waitFor(5s));
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped);
}

// A worker whose first task holds it until the test opens the gate or the worker stops; what is
// posted meanwhile waits in the queue.
struct Held {
  util::OnceSignal gate, started;
  util::SerialWorker w{10};  // last: stopped before the signals go

  Held() {
    EXPECT_TRUE(w.post([this](std::stop_token stop) {
      started.close();
      while (!gate.closed() && !stop.stop_requested()) std::this_thread::sleep_for(1ms);
    }));
    EXPECT_TRUE(started.waitFor(5s));
  }
  ~Held() { gate.close(); }
  std::future<bool> postLater(std::size_t weight, std::stop_token stop = {}) {
    return std::async(std::launch::async, [this, weight, stop] { return w.post([](std::stop_token) {}, weight, stop); });
  }
};

TEST(SerialWorker, AProducerWaitsWhileTheQueuedWeightWouldPassTheBound) {
  struct Case {
    const char* name;
    std::size_t queued, next;  // weights; the bound is 10
    bool waits;
  };
  const Case cases[] = {
      {"up to the bound", 6, 4, false},
      {"one over", 6, 5, true},
      {"a task heavier than the bound, nothing queued", 0, 50, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Held h;
    if (c.queued) {
      ASSERT_TRUE(h.w.post([](std::stop_token) {}, c.queued));
    }
    auto post = h.postLater(c.next);
    if (c.waits) {
      ASSERT_TRUE(staysWaiting(post));
      h.gate.close();  // the queued task runs and its weight is free again
    }
    EXPECT_TRUE(post.get());
  }
}

TEST(SerialWorker, AWaitingProducerGivesUpOnItsStopOrTheWorkersStop) {
  for (bool ownStop : {true, false}) {
    SCOPED_TRACE(ownStop ? "the producer's stop" : "the worker stops");
    Held h;
    ASSERT_TRUE(h.w.post([](std::stop_token) {}, 10));
    std::stop_source stop;
    auto post = h.postLater(1, stop.get_token());
    ASSERT_TRUE(staysWaiting(post));
    if (ownStop) stop.request_stop();
    else h.w.stop();
    EXPECT_FALSE(post.get()) << "the task was dropped";
  }
}

TEST(SerialWorker, StopEndsTheRunningTaskDropsTheRestAndJoins) {
  util::SerialWorker w;
  util::OnceSignal started;
  std::atomic<bool> sawStop{false}, laterRan{false};
  ASSERT_TRUE(w.post([&](std::stop_token stop) {
    started.close();
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    sawStop = true;
  }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.post([&](std::stop_token) { laterRan = true; }));
  ASSERT_TRUE(started.waitFor(5s));

  w.stop();
  EXPECT_TRUE(sawStop) << "stop returns once the running task has ended";
  EXPECT_FALSE(laterRan);
  EXPECT_FALSE(w.post([&](std::stop_token) { laterRan = true; }));
  w.stop();  // again: nothing happens
  EXPECT_FALSE(laterRan);
}

}  // namespace
