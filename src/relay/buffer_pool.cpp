/*
 * Keeps spare strings under m_ and tracks their total capacity; take hands out the most recently
 * given buffer, and give drops any buffer outside the size bounds or beyond the byte budget.
 */
#include "relay/buffer_pool.h"

namespace relay {

std::string BufferPool::take() {
  std::lock_guard g(m_);
  if (spares_.empty()) return {};
  std::string buffer = std::move(spares_.back());
  spares_.pop_back();
  bytes_ -= buffer.capacity();
  return buffer;
}

void BufferPool::give(std::string buffer) {
  const std::size_t size = buffer.capacity();
  if (size < smallest_ || size > largest_) return;
  std::lock_guard g(m_);
  if (size > totalBytes_ - bytes_) return;
  bytes_ += size;
  spares_.push_back(std::move(buffer));
}

}  // namespace relay
