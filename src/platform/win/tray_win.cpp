// The tray on Windows: a notification-area icon (Shell_NotifyIconW) that belongs to a hidden window
// of ours, whose message loop runs on the calling thread. The window is a top-level one that is
// never shown rather than a message-only one: those miss broadcasts, and the "TaskbarCreated"
// broadcast is what brings the icon back after Explorer restarts.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/tray.h"
#include "platform/win/utf16.h"
#include "util/ico.h"
#include "util/log.h"

namespace platform {

namespace {

constexpr UINT iconId = 1;
constexpr UINT msgIcon = WM_APP + 1;     // the icon's mouse events
constexpr UINT msgTooltip = WM_APP + 2;  // a new tooltip from another thread
constexpr UINT msgStop = WM_APP + 3;
constexpr UINT_PTR firstCommand = 1;  // menu item i answers with firstCommand + i
constexpr const wchar_t* windowClass = L"BrevantaRemoteTray";
constexpr DWORD pngIconVersion = 0x00030000;

// The icon in the system's small-icon size, which follows the screen's DPI, from the ICO's PNG of
// that size or the nearest larger one; null when none can be made.
HICON makeIcon(std::span<const std::uint8_t> ico) {
  int size = GetSystemMetrics(SM_CXSMICON);
  auto png = util::icoPng(ico, size);
  if (!png) return nullptr;
  // The call only reads the bytes, whatever its parameter's type says.
  auto* bytes = const_cast<BYTE*>(png->data());
  return CreateIconFromResourceEx(bytes, static_cast<DWORD>(png->size()), TRUE, pngIconVersion, size, size,
                                  LR_DEFAULTCOLOR);
}

class WinTray final : public Tray {
 public:
  void run(const TraySetup& setup) override {
    items_ = setup.menu;
    {
      std::lock_guard lock(mu_);
      tooltip_ = setup.tooltip;
    }
    HWND window = createWindow();
    if (!window) {
      util::logf("bandeja: a janela do ícone não pôde ser criada ({})", GetLastError());
      std::unique_lock lock(mu_);
      stopChanged_.wait(lock, [&] { return stopped_; });
      return;
    }
    icon_ = makeIcon(setup.ico);
    if (!icon_) util::logf("bandeja: o ícone não pôde ser lido");
    addIcon(window);
    {
      std::lock_guard lock(mu_);
      window_ = window;
      if (stopped_) PostMessageW(window, msgStop, 0, 0);
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    {
      std::lock_guard lock(mu_);
      window_ = nullptr;
    }
    NOTIFYICONDATAW data = iconData(window, 0);
    Shell_NotifyIconW(NIM_DELETE, &data);
    DestroyWindow(window);
    if (icon_) DestroyIcon(std::exchange(icon_, nullptr));
  }

  void setTooltip(const std::string& text) override {
    std::lock_guard lock(mu_);
    tooltip_ = text;
    if (window_) PostMessageW(window_, msgTooltip, 0, 0);
  }

  void stop() override {
    std::lock_guard lock(mu_);
    if (std::exchange(stopped_, true)) return;
    stopChanged_.notify_all();
    if (window_) PostMessageW(window_, msgStop, 0, 0);
  }

 private:
  HWND createWindow() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = windowClass;
    RegisterClassExW(&wc);
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, windowClass, L"Brevanta Remote", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, instance, this);
    // Explorer runs unelevated: an elevated copy has to let its broadcast in.
    if (window && taskbarCreated_) ChangeWindowMessageFilterEx(window, taskbarCreated_, MSGFLT_ALLOW, nullptr);
    return window;
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (auto* self = reinterpret_cast<WinTray*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
      if (self->handled(window, message, wParam, lParam)) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
  }

  // The loop's thread.
  bool handled(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == msgIcon) {
      // Without NIM_SETVERSION the low word is the mouse message itself.
      UINT mouse = LOWORD(lParam);
      if (mouse == WM_LBUTTONUP || mouse == WM_RBUTTONUP) showMenu(window);
    } else if (message == msgTooltip) {
      NOTIFYICONDATAW data = iconData(window, NIF_TIP);
      Shell_NotifyIconW(NIM_MODIFY, &data);
    } else if (message == msgStop) {
      PostQuitMessage(0);
    } else if (message == WM_COMMAND) {
      std::size_t item = LOWORD(wParam) - firstCommand;
      if (item < items_.size() && items_[item].clicked) items_[item].clicked();
    } else if (taskbarCreated_ && message == taskbarCreated_) {
      addIcon(window);
    } else {
      return false;
    }
    return true;
  }

  NOTIFYICONDATAW iconData(HWND window, UINT flags) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = iconId;
    data.uFlags = flags;
    data.uCallbackMessage = msgIcon;
    data.hIcon = icon_;
    std::wstring tip;
    {
      std::lock_guard lock(mu_);
      tip = win::widen(tooltip_);
    }
    tip.resize(std::min(tip.size(), std::size(data.szTip) - 1));  // the rest is cut off
    std::copy(tip.begin(), tip.end(), data.szTip);
    return data;
  }

  // At start, and again for a restarted Explorer.
  void addIcon(HWND window) {
    NOTIFYICONDATAW data = iconData(window, NIF_ICON | NIF_TIP | NIF_MESSAGE);
    Shell_NotifyIconW(NIM_ADD, &data);
  }

  void showMenu(HWND window) {
    HMENU menu = CreatePopupMenu();
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const TrayItem& item = items_[i];
      if (!item.visible) continue;
      if (item.title.empty()) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      else AppendMenuW(menu, MF_STRING, firstCommand + i, win::widen(item.title).c_str());
    }
    POINT at{};
    GetCursorPos(&at);
    // A click elsewhere closes the menu only when its window is in front, and the next message
    // lets the menu's loop see that it lost the front.
    SetForegroundWindow(window);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window, nullptr);
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
  }

  std::mutex mu_;
  std::condition_variable stopChanged_;
  bool stopped_ = false;   // guarded by mu_
  std::string tooltip_;    // guarded by mu_
  HWND window_ = nullptr;  // guarded by mu_; set while the loop runs
  // The loop's thread only.
  std::vector<TrayItem> items_;
  HICON icon_ = nullptr;
  UINT taskbarCreated_ = 0;
};

}  // namespace

Tray& tray() {
  static WinTray backend;
  return backend;
}

}  // namespace platform
