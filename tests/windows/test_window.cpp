/*
 * Creates a top-most popup window that the screen tests paint, read input through and pump
 * messages for. The constructor registers the window class once per process and passes the object
 * through CreateWindowExW. procedure attaches the object to the window on WM_NCCREATE, and every
 * later message is routed to handle through GWLP_USERDATA. handle paints the two halves and fills
 * painted, typed and mouse, which a test reads from the done check it passes to pumpUntil. All of
 * it runs on the creating thread, whose queue receives the window's messages.
 */
#include "windows/test_window.h"

#include <windowsx.h>

namespace testing_support {

namespace {

constexpr wchar_t className[] = L"BrevantaTestWindow";

void registerClass(WNDPROC procedure) {
  // The static is set up only on the first call. Later calls register nothing, even if they pass
  // another procedure, and a failed registration is not reported.
  static const bool registered = [&] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = className;
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
}

}  // namespace

TestWindow::TestWindow(RECT where, COLORREF left, COLORREF right) : left_(left), right_(right) {
  registerClass(procedure);
  // The size comes from the rectangle. For example, {100, 80, 300, 200} gives 200 by 120 pixels.
  hwnd_ = CreateWindowExW(WS_EX_TOPMOST, className, L"Brevanta test window", WS_POPUP | WS_VISIBLE, where.left,
                          where.top, where.right - where.left, where.bottom - where.top, nullptr, nullptr,
                          GetModuleHandleW(nullptr), this);
  // When creation fails, handle() stays null, which is what the tests check.
  if (!hwnd_) return;
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
  UpdateWindow(hwnd_);
}

TestWindow::~TestWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Drains the thread's queue, then checks done, then waits at most 20 ms for new input before going
// round again. done is checked before the deadline, so one last check happens even when the time
// has just run out.
bool TestWindow::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The 20 ms cap means done is checked again even when no message arrives, as happens while a
    // test waits for the screen to catch up.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 20)),
                              QS_ALLINPUT);
  }
}

LRESULT CALLBACK TestWindow::procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  // Messages that arrive before WM_NCCREATE find no object and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* creating = static_cast<TestWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    creating->hwnd_ = hwnd;  // CreateWindowExW has not returned it yet
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creating));
  }
  auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self ? self->handle(message, w, l) : DefWindowProcW(hwnd, message, w, l);
}

LRESULT TestWindow::handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      RECT all;
      GetClientRect(hwnd_, &all);
      RECT leftHalf = all, rightHalf = all;
      // The client area is split at half its width. For a 200-pixel-wide window, x from 0 to 99 is
      // the left colour and x from 100 to 199 is the right one.
      leftHalf.right = rightHalf.left = all.right / 2;
      HBRUSH leftBrush = CreateSolidBrush(left_), rightBrush = CreateSolidBrush(right_);
      FillRect(dc, &leftHalf, leftBrush);
      FillRect(dc, &rightHalf, rightBrush);
      DeleteObject(leftBrush);
      DeleteObject(rightBrush);
      EndPaint(hwnd_, &ps);
      // The drawing is flushed before painted is set, because the tests wait for painted and then
      // capture the screen.
      GdiFlush();
      painted = true;
      return 0;
    }
    case WM_CHAR:
      // Each WM_CHAR carries one UTF-16 unit, so a character outside the BMP arrives as two
      // entries.
      typed.push_back(static_cast<char16_t>(w));
      return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      mouse.push_back({message, {GET_X_LPARAM(l), GET_Y_LPARAM(l)}});
      return 0;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      // The wheel's position arrives in screen pixels.
      POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      ScreenToClient(hwnd_, &p);
      // The wheel amount is the signed high word of wParam: positive when the wheel turns away
      // from the user, negative toward.
      mouse.push_back({message, p, GET_WHEEL_DELTA_WPARAM(w)});
      return 0;
    }
    default:
      return DefWindowProcW(hwnd_, message, w, l);
  }
}

}  // namespace testing_support
