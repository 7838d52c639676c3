#pragma once
// Message buffers given back once their message has been written or used, for later messages to
// be read or sealed into. Moving file pieces would otherwise take fresh memory for every piece,
// which the system must map and zero page by page. Safe from any thread.
#include <cstddef>
#include <mutex>
#include <vector>

namespace util {

template <class Buffer>
class BufferPool {
 public:
  // Keeps at most `totalBytes` of buffers, each of `smallest` to `largest` bytes: small ones cost
  // little anew, and a large one would sit under many small messages.
  BufferPool(std::size_t totalBytes, std::size_t smallest, std::size_t largest)
      : totalBytes_(totalBytes), smallest_(smallest), largest_(largest) {}

  // A buffer given back earlier, its old contents only room; or an empty one.
  Buffer take() {
    std::lock_guard g(m_);
    if (spares_.empty()) return {};
    Buffer buffer = std::move(spares_.back());
    spares_.pop_back();
    bytes_ -= buffer.capacity();
    return buffer;
  }

  void give(Buffer buffer) {
    const std::size_t size = buffer.capacity();
    if (size < smallest_ || size > largest_) return;
    std::lock_guard g(m_);
    if (size > totalBytes_ - bytes_) return;
    bytes_ += size;
    spares_.push_back(std::move(buffer));
  }

 private:
  const std::size_t totalBytes_;
  const std::size_t smallest_;
  const std::size_t largest_;
  std::mutex m_;
  std::vector<Buffer> spares_;
  std::size_t bytes_ = 0;  // capacity of spares_
};

}  // namespace util
