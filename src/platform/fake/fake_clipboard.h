#pragma once
// A scripted Clipboard for tests: the text and sequence number a test sets, every write the agent
// makes, and write failures on demand. Safe to use from the agent's tasks and the test at once.
#include <deque>
#include <mutex>
#include <vector>

#include "platform/clipboard.h"

namespace platform {

class FakeClipboard final : public Clipboard {
 public:
  // A local copy: new content and a new sequence number. Nothing stands for a non-text content.
  void copyLocally(std::optional<std::string> content) {
    std::lock_guard g(mu_);
    text_ = std::move(content);
    ++seq_;
  }
  // The next writes fail with these errors, in order, leaving the clipboard as it was.
  void failWrites(std::vector<util::Error> errors) {
    std::lock_guard g(mu_);
    failures_.insert(failures_.end(), errors.begin(), errors.end());
  }

  std::vector<std::string> writes() const {  // every successful write, in order
    std::lock_guard g(mu_);
    return writes_;
  }
  int failedWrites() const {
    std::lock_guard g(mu_);
    return failedWrites_;
  }
  int sequenceQueries() const {
    std::lock_guard g(mu_);
    return sequenceQueries_;
  }
  int reads() const {
    std::lock_guard g(mu_);
    return reads_;
  }

  std::uint64_t sequence() override {
    std::lock_guard g(mu_);
    ++sequenceQueries_;
    return seq_;
  }
  std::optional<std::string> readText() override {
    std::lock_guard g(mu_);
    ++reads_;
    return text_;
  }
  // Like the real clipboards, a successful write of our own moves the sequence number too.
  util::Error writeText(const std::string& text) override {
    std::lock_guard g(mu_);
    if (!failures_.empty()) {
      util::Error e = failures_.front();
      failures_.pop_front();
      ++failedWrites_;
      return e;
    }
    text_ = text;
    ++seq_;
    writes_.push_back(text);
    return {};
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> text_;
  std::uint64_t seq_ = 1;
  std::deque<util::Error> failures_;
  std::vector<std::string> writes_;
  int failedWrites_ = 0;
  int sequenceQueries_ = 0;
  int reads_ = 0;
};

}  // namespace platform
