#pragma once
// A Beast dynamic buffer that reads one WebSocket message straight into a std::string, so the
// string can be handed on as the message without a copy. A string given back for reuse keeps its
// length: a later message no longer than it is read without allocating or zero-filling.
#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

#include <boost/asio/buffer.hpp>

namespace net {

class MessageBuffer {
 public:
  using const_buffers_type = boost::asio::const_buffer;
  using mutable_buffers_type = boost::asio::mutable_buffer;

  // Starts a message in `storage`, whose old bytes are only room to read into.
  void reset(std::string storage) {
    storage_ = std::move(storage);
    size_ = 0;
  }
  // Ends the message: the string holds exactly the bytes read.
  std::string take() {
    storage_.resize(size_);
    size_ = 0;
    return std::move(storage_);
  }

  std::size_t size() const { return size_; }
  std::size_t max_size() const { return storage_.max_size(); }
  std::size_t capacity() const { return storage_.capacity(); }
  const_buffers_type data() const { return {storage_.data(), size_}; }

  mutable_buffers_type prepare(std::size_t n) {
    if (n > max_size() - size_) throw std::length_error("message buffer too long");
    if (storage_.size() - size_ < n) storage_.resize(size_ + n);  // only bytes never read into are zeroed
    return {storage_.data() + size_, n};
  }
  void commit(std::size_t n) { size_ += std::min(n, storage_.size() - size_); }
  void consume(std::size_t n) {
    n = std::min(n, size_);
    storage_.erase(0, n);
    size_ -= n;
  }

 private:
  std::string storage_;
  std::size_t size_ = 0;  // bytes of the message read so far; the rest of storage_ is room
};

}  // namespace net
