// The approval box: a system message box, found by its caption, answered or closed from outside.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "platform/dialogs.h"
#include "windows/under_wine.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* question = "Alguém quer controlar este computador agora.\n\nPermitir?";

std::string uniqueCaption(const char* what) {
  static int serial = 0;
  return std::string("Brevanta dialogs test ") + what + " " + std::to_string(GetCurrentProcessId()) + " " +
         std::to_string(++serial);
}

// The box with `caption`, once it is shown; null after five seconds.
HWND waitForBox(const std::string& caption) {
  std::wstring title(caption.begin(), caption.end());  // the captions here are ASCII
  for (int i = 0; i < 250; ++i) {
    if (HWND box = FindWindowW(nullptr, title.c_str())) return box;
    Sleep(20);
  }
  return nullptr;
}

// The answer of a box shown on another thread; a box still open when the test ends is closed, so
// that a failing test does not wait for it forever.
class AskedBox {
 public:
  explicit AskedBox(std::string caption)
      : caption_(std::move(caption)),
        answer_(std::async(std::launch::async,
                           [this] { return platform::dialogs().askApproval(question, caption_, std::chrono::hours(1)); })) {}
  ~AskedBox() {
    std::wstring title(caption_.begin(), caption_.end());
    while (answer_.valid() && answer_.wait_for(100ms) != std::future_status::ready)
      if (HWND box = FindWindowW(nullptr, title.c_str())) {
        PostMessageW(box, WM_CANCELMODE, 0, 0);
        PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
      }
  }
  AskedBox(const AskedBox&) = delete;
  AskedBox& operator=(const AskedBox&) = delete;

  // The answer, once given within five seconds.
  std::optional<bool> answer() {
    if (answer_.wait_for(5s) != std::future_status::ready) return std::nullopt;
    return answer_.get();
  }

 private:
  std::string caption_;
  std::future<bool> answer_;
};

TEST(WinDialogs, TheBoxIsAskedAndAnsweredByItsButtons) {
  struct Case {
    WPARAM button;
    bool approved;
  };
  for (Case c : {Case{IDOK, true}, Case{IDCANCEL, false}}) {
    std::string caption = uniqueCaption("answer");
    AskedBox asked(caption);
    HWND box = waitForBox(caption);
    ASSERT_NE(box, nullptr) << "the box never showed";
    EXPECT_TRUE(GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST);
    wchar_t text[256]{};
    GetDlgItemTextW(box, 0xFFFF, text, 256);  // the message's static control
    EXPECT_EQ(std::wstring(text), L"Algu\u00e9m quer controlar este computador agora.\n\nPermitir?");
    PostMessageW(box, WM_COMMAND, c.button, 0);
    EXPECT_EQ(asked.answer(), c.approved);
  }
}

TEST(WinDialogs, RaiseFindsTheBoxAndCloseAnswersCancel) {
  std::string caption = uniqueCaption("close");
  AskedBox asked(caption);
  ASSERT_NE(waitForBox(caption), nullptr);
  platform::dialogs().raiseApproval(caption);
  EXPECT_EQ(GetForegroundWindow(), waitForBox(caption));
  Sleep(200);  // the raise's Alt press has reached the box, which may now be in menu mode
  platform::dialogs().closeApproval(caption);
  EXPECT_EQ(asked.answer(), false);
  platform::dialogs().closeApproval(caption);  // nothing left to close: no effect
}

TEST(WinDialogs, AnUnansweredBoxTimesOutAsARefusal) {
  if (testing_support::underWine()) GTEST_SKIP() << "Wine's MessageBoxTimeoutW has no time-out: needs real Windows";
  std::string caption = uniqueCaption("timeout");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::dialogs().askApproval(question, caption, 300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(FindWindowW(nullptr, std::wstring(caption.begin(), caption.end()).c_str()), nullptr);
}

TEST(WinDialogs, AYesNoBoxIsTrueOnlyForYes) {
  for (auto [button, yes] : {std::pair{IDYES, true}, std::pair{IDNO, false}}) {
    std::string caption = uniqueCaption("yes no");
    auto answer = std::async(std::launch::async, [&] { return platform::dialogs().askYesNo("A versão 9.9 está disponível.", caption); });
    HWND box = waitForBox(caption);
    ASSERT_NE(box, nullptr) << "the box never showed";
    wchar_t text[256]{};
    GetDlgItemTextW(box, 0xFFFF, text, 256);
    EXPECT_EQ(std::wstring(text), L"A vers\u00e3o 9.9 est\u00e1 dispon\u00edvel.");
    EXPECT_NE(GetDlgItem(box, IDYES), nullptr);
    EXPECT_NE(GetDlgItem(box, IDNO), nullptr);
    PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answer.get(), yes);
  }
}

}  // namespace
