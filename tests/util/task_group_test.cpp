/*
 * Checks util::TaskGroup. spawn starts a task and returns false once the group is closing.
 * closeAndJoin refuses new tasks, then waits for every running one, including tasks spawned by
 * other tasks before the close. The tests hold tasks on OnceSignal gates so closeAndJoin stays
 * blocked, and they learn that closing has begun from a refused spawn.
 */
#include "util/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/eventually.h"
#include "util/once_signal.h"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

// Spawns probes until the group refuses one: from then on it is closing.
bool awaitClosing(util::TaskGroup& g) {
  // Probes accepted before closing begins are empty tasks, so they end at once and do not delay
  // the join.
  return eventually([&] { return !g.spawn([] {}); });
}

TEST(TaskGroup, CloseJoinsEveryTaskStillRunning) {
  util::TaskGroup g;
  util::OnceSignal gate;
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(g.spawn([&] {
      gate.wait();
      ++finished;
    }));
  // closeAndJoin runs on its own thread because it blocks until the gated tasks end.
  auto closed = std::async(std::launch::async, [&] {
    g.closeAndJoin();
    return finished.load();
  });
  ASSERT_TRUE(awaitClosing(g));
  // The gate opens only after closing has begun, so a count of 3 read after closeAndJoin shows it
  // waited for the tasks.
  gate.close();
  EXPECT_EQ(closed.get(), 3) << "every task had ended when closeAndJoin returned";
}

TEST(TaskGroup, AClosedGroupRefusesAndDoesNotRunTheTask) {
  util::TaskGroup g;
  std::atomic<bool> ran{false};
  ASSERT_TRUE(g.spawn([] {}));
  g.closeAndJoin();
  EXPECT_FALSE(g.spawn([&] { ran = true; }));
  g.closeAndJoin();  // again: returns at once
  EXPECT_FALSE(ran);
}

TEST(TaskGroup, ATaskSpawnedByATaskIsJoinedAndOneSpawnedWhileClosingIsRefused) {
  util::TaskGroup g;
  util::OnceSignal childMayEnd, parentMaySpawnAgain;
  std::atomic<bool> childSpawned{false}, childEnded{false}, lateRan{false};
  // -1 marks that the late spawn has not run yet; spawn's result is then stored as 0 or 1.
  std::atomic<int> lateSpawn{-1};
  ASSERT_TRUE(g.spawn([&] {
    childSpawned = g.spawn([&] {
      childMayEnd.wait();
      childEnded = true;
    });
    parentMaySpawnAgain.wait();
    lateSpawn = g.spawn([&] { lateRan = true; });
  }));
  // The child must be in the group before closing starts, so closeAndJoin has to join it.
  ASSERT_TRUE(eventually([&] { return childSpawned.load(); }));

  auto closed = std::async(std::launch::async, [&] {
    g.closeAndJoin();
    return childEnded.load();
  });
  ASSERT_TRUE(awaitClosing(g));
  // The parent spawns again only now, while the group is closing, so that spawn is refused. The
  // parent is itself still running and being joined.
  parentMaySpawnAgain.close();
  childMayEnd.close();
  EXPECT_TRUE(closed.get()) << "the child task was joined";
  EXPECT_EQ(lateSpawn.load(), 0) << "the group was closing";
  EXPECT_FALSE(lateRan);
}

}  // namespace
