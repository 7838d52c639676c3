/*
 * Checks util::BufferPool, built with a total capacity limit and a minimum and maximum capacity
 * per buffer. give keeps a buffer only when its capacity lies in that range and the pooled total
 * stays within the limit. take hands back a kept buffer, or a fresh empty one when none is kept.
 */
#include "util/buffer_pool.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string bufferOf(std::size_t capacity) {
  std::string s;
  // reserve may round the capacity up, so the tests compare capacities with >= rather than
  // equality.
  s.reserve(capacity);
  return s;
}

TEST(BufferPool, KeepsOnlyBuffersInItsSizeRange) {
  struct Case {
    std::size_t capacity;
    bool kept;
  } cases[] = {{100, false}, {1000, true}, {4000, true}, {5000, false}};
  for (const Case& c : cases) {
    util::BufferPool<std::string> pool(1 << 20, 1000, 4096);
    pool.give(bufferOf(c.capacity));
    EXPECT_EQ(pool.take().capacity() >= c.capacity, c.kept) << c.capacity;
  }
}

TEST(BufferPool, HoldsNoMoreThanItsTotalAndHandsBackWhatItKept) {
  // 6000 and 3000 together fit under 10000, while adding the 5000 would make 11000.
  util::BufferPool<std::string> pool(10000, 1000, 8000);
  pool.give(bufferOf(6000));
  pool.give(bufferOf(5000));  // would pass the total: dropped
  pool.give(bufferOf(3000));
  std::string a = pool.take(), b = pool.take(), c = pool.take();
  EXPECT_GE(a.capacity(), 3000u);
  EXPECT_LT(a.capacity(), 5000u);
  EXPECT_GE(b.capacity(), 6000u);
  EXPECT_EQ(c.capacity(), std::string().capacity());  // empty: a fresh buffer
  pool.give(std::move(b));  // taking made room again
  EXPECT_GE(pool.take().capacity(), 6000u);
}

}  // namespace
