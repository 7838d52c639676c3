#pragma once
// A top-level window of the test's own, on top of everything at a chosen place: its left and right
// halves painted in two solid colours, keeping every mouse and character message it receives.
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

class TestWindow {
 public:
  struct MouseMessage {
    UINT message;
    POINT client;     // where, in the window's own pixels
    short wheel = 0;  // the wheel amount of WM_MOUSEWHEEL and WM_MOUSEHWHEEL
  };

  TestWindow(RECT where, COLORREF left, COLORREF right);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND handle() const { return hwnd_; }
  // Handles the messages of this thread until `done` holds; false when `limit` passes first.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

  bool painted = false;
  std::u16string typed;  // WM_CHAR units in arrival order
  std::vector<MouseMessage> mouse;

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(UINT message, WPARAM w, LPARAM l);

  HWND hwnd_ = nullptr;
  COLORREF left_, right_;
};

}  // namespace testing_support
