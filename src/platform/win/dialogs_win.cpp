// Dialogs on Windows: a system message box that closes itself after the time-out, found again
// by its caption.
#include <windows.h>

#include "platform/dialogs.h"
#include "platform/win/utf16.h"

namespace platform {

namespace {

// user32 exports MessageBoxTimeoutW but the SDK headers do not declare it.
using MessageBoxTimeoutFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT, WORD, DWORD);

constexpr UINT approvalStyle =
    MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SYSTEMMODAL | MB_SETFOREGROUND | MB_TOPMOST;
static_assert(approvalStyle == 0x00051121);
constexpr int raiseAttempts = 20;
constexpr DWORD raiseIntervalMs = 100;
constexpr BYTE altKey = VK_MENU;

MessageBoxTimeoutFn messageBoxTimeout() {
  static const MessageBoxTimeoutFn fn = [] {
    // Loaded already: the program links user32 for the other calls here.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    FARPROC proc = user32 ? GetProcAddress(user32, "MessageBoxTimeoutW") : nullptr;
    return reinterpret_cast<MessageBoxTimeoutFn>(reinterpret_cast<void*>(proc));
  }();
  return fn;
}

class WinDialogs final : public Dialogs {
 public:
  bool askApproval(const std::string& text, const std::string& caption, std::chrono::milliseconds timeout) override {
    MessageBoxTimeoutFn show = messageBoxTimeout();
    if (!show) return false;
    return show(nullptr, win::widen(text).c_str(), win::widen(caption).c_str(), approvalStyle, 0,
                static_cast<DWORD>(timeout.count())) == IDOK;
  }

  void raiseApproval(const std::string& caption) override {
    std::wstring title = win::widen(caption);
    for (int attempt = 0; attempt < raiseAttempts; ++attempt) {
      Sleep(raiseIntervalMs);
      HWND box = FindWindowW(nullptr, title.c_str());
      if (!box) continue;
      // A key press of our own lets this process take the foreground from the active window.
      keybd_event(altKey, 0, 0, 0);
      keybd_event(altKey, 0, KEYEVENTF_KEYUP, 0);
      SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
      SetForegroundWindow(box);
      FlashWindow(box, TRUE);
      return;
    }
  }

  void closeApproval(const std::string& caption) override {
    HWND box = FindWindowW(nullptr, win::widen(caption).c_str());
    if (!box) return;
    // When the raise's Alt press reached the box itself, the box waits in menu mode, where a
    // command posted to it is never acted on: that mode ends first.
    PostMessageW(box, WM_CANCELMODE, 0, 0);
    PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
  }

  bool askYesNo(const std::string& text, const std::string& caption) override {
    return MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(caption).c_str(), MB_YESNO | MB_ICONINFORMATION) ==
           IDYES;
  }
};

}  // namespace

Dialogs& dialogs() {
  static WinDialogs backend;
  return backend;
}

}  // namespace platform
