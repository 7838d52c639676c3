#pragma once
// A scripted Dialogs for tests: records every call and answers OK (Yes), Cancel (No), or never. An
// unanswered box blocks its askApproval until closeApproval names it or its time-out passes, as
// a real box would. Safe to use from the several threads the agent calls it from.
#include <condition_variable>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dialogs.h"

namespace platform {

class FakeDialogs final : public Dialogs {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    std::chrono::milliseconds timeout;
  };

  // How boxes asked from now on are answered; until told, nobody answers them.
  void answerWith(bool ok) {
    std::lock_guard lock(mu_);
    answer_ = ok;
  }
  void neverAnswer() {
    std::lock_guard lock(mu_);
    answer_.reset();
  }

  // Waits until at least `count` boxes have been shown in all; false when `limit` passed first.
  bool waitShown(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return std::ssize(shown_) >= count; });
  }

  std::vector<Shown> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }
  std::vector<std::string> raised() const {  // the caption of every raiseApproval, in order
    std::lock_guard lock(mu_);
    return raised_;
  }
  std::vector<std::string> closed() const {  // the caption of every closeApproval, in order
    std::lock_guard lock(mu_);
    return closed_;
  }
  int shownCount() const { return static_cast<int>(shown().size()); }
  int raisedCount() const { return static_cast<int>(raised().size()); }
  int closedCount() const { return static_cast<int>(closed().size()); }

  bool askApproval(const std::string& text, const std::string& caption, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    shown_.push_back({text, caption, timeout});
    changed_.notify_all();
    if (answer_) return *answer_;
    Open box{caption};
    open_.push_back(&box);
    changed_.wait_for(lock, timeout, [&] { return box.closed; });
    open_.remove(&box);
    return false;
  }

  void raiseApproval(const std::string& caption) override {
    std::lock_guard lock(mu_);
    raised_.push_back(caption);
  }

  // Yes/No boxes are answered as approvals are; unanswered, No.
  bool askYesNo(const std::string& text, const std::string& caption) override {
    std::lock_guard lock(mu_);
    questions_.push_back({text, caption, {}});
    return answer_.value_or(false);
  }
  std::vector<Shown> questions() const {
    std::lock_guard lock(mu_);
    return questions_;
  }

  // Like the real boxes, only a box open at this moment is closed.
  void closeApproval(const std::string& caption) override {
    std::lock_guard lock(mu_);
    closed_.push_back(caption);
    for (Open* box : open_)
      if (box->caption == caption) box->closed = true;
    changed_.notify_all();
  }

 private:
  struct Open {
    std::string caption;
    bool closed = false;
  };

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::optional<bool> answer_;
  std::vector<Shown> shown_;
  std::vector<Shown> questions_;
  std::vector<std::string> raised_;
  std::vector<std::string> closed_;
  std::list<Open*> open_;
};

}  // namespace platform
