#pragma once
// A scripted Tray for tests: it keeps what it was set up with and every tooltip, and its loop runs
// the clicks a test asks for on the thread of run(), as a real tray would.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/tray.h"

namespace platform {

class FakeTray final : public Tray {
 public:
  void run(const TraySetup& setup) override {
    std::unique_lock lock(mu_);
    setup_ = setup;
    tooltips_.push_back(setup.tooltip);
    running_ = true;
    for (;;) {
      changed_.wait(lock, [&] { return stopped_ || !clicks_.empty(); });
      if (stopped_) break;
      std::string title = std::move(clicks_.front());
      clicks_.pop_front();
      for (const TrayItem& item : setup.menu) {
        if (item.title != title || !item.visible) continue;
        lock.unlock();
        item.clicked();
        lock.lock();
      }
    }
    running_ = false;
  }

  void setTooltip(const std::string& text) override {
    std::lock_guard lock(mu_);
    tooltips_.push_back(text);
  }

  void stop() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    changed_.notify_all();
  }

  // Clicks the visible item titled `title`, as the person would, once the loop gets to it.
  void click(const std::string& title) {
    std::lock_guard lock(mu_);
    clicks_.push_back(title);
    changed_.notify_all();
  }

  bool running() {
    std::lock_guard lock(mu_);
    return running_;
  }
  // What run() was given; nothing before it was called.
  std::optional<TraySetup> setup() {
    std::lock_guard lock(mu_);
    return setup_;
  }
  // The first tooltip run() showed, then every one set since.
  std::vector<std::string> tooltips() {
    std::lock_guard lock(mu_);
    return tooltips_;
  }
  std::string tooltip() {
    std::lock_guard lock(mu_);
    return tooltips_.empty() ? std::string() : tooltips_.back();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<TraySetup> setup_;
  std::vector<std::string> tooltips_;
  std::deque<std::string> clicks_;
  bool running_ = false;
  bool stopped_ = false;
};

}  // namespace platform
