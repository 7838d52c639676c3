#pragma once
// Message buffers given back once a message has been written, for later messages to be read
// into. Forwarding file pieces would otherwise take fresh memory for every piece, which the system
// must map and zero page by page. Shared by every connection of a relay, from any thread.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace relay {

class BufferPool {
 public:
  // Keeps at most `totalBytes` of buffers, each of `smallest` to `largest` bytes: small ones cost
  // little anew, and a large one would sit under many small messages.
  BufferPool(std::size_t totalBytes, std::size_t smallest, std::size_t largest)
      : totalBytes_(totalBytes), smallest_(smallest), largest_(largest) {}

  // A buffer given back earlier, its old contents only room; or an empty one.
  std::string take();
  void give(std::string buffer);

 private:
  const std::size_t totalBytes_;
  const std::size_t smallest_;
  const std::size_t largest_;
  std::mutex m_;
  std::vector<std::string> spares_;
  std::size_t bytes_ = 0;  // capacity of spares_
};

}  // namespace relay
