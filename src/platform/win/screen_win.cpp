// Screen on Windows: DPI awareness, monitor enumeration and a GDI copy of the desktop.
#include <windows.h>

#include "platform/screen.h"

namespace platform {

namespace {

// SRCCOPY with CAPTUREBLT: layered (translucent) windows are part of the copy.
constexpr DWORD captureRop = SRCCOPY | CAPTUREBLT;
static_assert(captureRop == 0x40CC0020);
static_assert(sizeof(MONITORINFO) == 40);
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, and PROCESS_PER_MONITOR_DPI_AWARE of shcore.
const auto perMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
constexpr int processPerMonitorAware = 2;

using SetDpiAwarenessContextFn = BOOL(WINAPI*)(HANDLE);
using SetDpiAwarenessFn = HRESULT(WINAPI*)(int);
using SetDPIAwareFn = BOOL(WINAPI*)();

template <class Fn>
Fn lookup(HMODULE module, const char* name) {
  FARPROC proc = module ? GetProcAddress(module, name) : nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

BOOL CALLBACK collectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(monitor, &info)) {
    const RECT& m = info.rcMonitor;
    reinterpret_cast<std::vector<monItem>*>(list)->push_back(
        {{m.left, m.top, m.right, m.bottom}, (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  }
  return TRUE;
}

// Runs a release step when the scope ends, whatever the outcome; declared in creation order,
// they run in reverse.
template <class F>
class Release {
 public:
  explicit Release(F f) : f_(f) {}
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  ~Release() { f_(); }

 private:
  F f_;
};

class WinScreen final : public Screen {
 public:
  std::pair<int, int> screenDimensions() override {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }

  std::vector<monItem> enumerate() override {
    std::vector<monItem> list;
    EnumDisplayMonitors(nullptr, nullptr, collectMonitor, reinterpret_cast<LPARAM>(&list));
    return list;
  }

  // Each step only when the one before it is unavailable or fails: the newest API first.
  void setupDPI() override {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (auto setContext = lookup<SetDpiAwarenessContextFn>(user32, "SetProcessDpiAwarenessContext"))
      if (setContext(perMonitorAwareV2)) return;
    // Kept loaded: the awareness it sets lasts for the whole process.
    if (auto setAwareness = lookup<SetDpiAwarenessFn>(LoadLibraryW(L"shcore.dll"), "SetProcessDpiAwareness"))
      if (setAwareness(processPerMonitorAware) == S_OK) return;
    if (auto setAware = lookup<SetDPIAwareFn>(user32, "SetProcessDPIAware")) setAware();
  }

  util::Error capture(const rect& r, std::vector<std::uint8_t>& bgra) override {
    const int w = r.width(), h = r.height();
    HDC screen = GetDC(nullptr);
    if (!screen) return util::Error("GetDC falhou");
    Release releaseScreen{[&] { ReleaseDC(nullptr, screen); }};
    HDC memory = CreateCompatibleDC(screen);
    if (!memory) return util::Error("CreateCompatibleDC falhou");
    Release releaseMemory{[&] { DeleteDC(memory); }};
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    if (!bitmap) return util::Error("CreateCompatibleBitmap falhou");
    Release releaseBitmap{[&] { DeleteObject(bitmap); }};

    HGDIOBJ previous = SelectObject(memory, bitmap);
    BOOL copied = BitBlt(memory, 0, 0, w, h, screen, r.L, r.T, captureRop);
    // GetDIBits needs the bitmap out of every device context.
    SelectObject(memory, previous);
    if (!copied) return util::Error("BitBlt falhou");

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // negative: rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bgra.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    if (!GetDIBits(screen, bitmap, 0, static_cast<UINT>(h), bgra.data(), &info, DIB_RGB_COLORS))
      return util::Error("GetDIBits falhou");
    return {};
  }
};

}  // namespace

Screen& screen() {
  static WinScreen s;
  return s;
}

}  // namespace platform
