// Screen on Windows: DPI awareness, monitor enumeration and a GDI copy of the desktop into a
// DIB section.
#include <windows.h>

#include <mutex>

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
    reinterpret_cast<std::vector<MonitorItem>*>(list)->push_back(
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
  WinScreen() = default;
  WinScreen(const WinScreen&) = delete;
  WinScreen& operator=(const WinScreen&) = delete;
  ~WinScreen() override { dropSection(); }

  std::pair<int, int> screenDimensions() override {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }

  std::vector<MonitorItem> enumerate() override {
    std::vector<MonitorItem> list;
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

  util::Result<std::span<const std::uint8_t>> capture(const Rect& r) override {
    std::lock_guard g(mu_);
    const int w = r.width(), h = r.height();
    if (w <= 0 || h <= 0) return util::Error("região vazia");
    HDC screen = GetDC(nullptr);
    if (!screen) return util::Error("GetDC falhou");
    Release releaseScreen{[&] { ReleaseDC(nullptr, screen); }};
    if ((w != width_ || h != height_) && !makeSection(screen, w, h)) return util::Error("CreateDIBSection falhou");
    HDC memory = CreateCompatibleDC(screen);
    if (!memory) return util::Error("CreateCompatibleDC falhou");
    Release releaseMemory{[&] { DeleteDC(memory); }};

    HGDIOBJ previous = SelectObject(memory, section_);
    BOOL copied = BitBlt(memory, 0, 0, w, h, screen, r.L, r.T, captureRop);
    SelectObject(memory, previous);
    if (!copied) return util::Error("BitBlt falhou");
    GdiFlush();  // GDI may still be drawing into the section: done before anyone reads it
    return std::span(bits_, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  }

 private:
  // A 32-bit top-down section of w × h: BitBlt draws the desktop straight into memory we can
  // read, with rows 4-byte aligned and so without gaps. Kept for the captures of that size.
  bool makeSection(HDC screen, int w, int h) {
    dropSection();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // negative: rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    section_ = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section_) return false;
    bits_ = static_cast<const std::uint8_t*>(bits);
    width_ = w, height_ = h;
    return true;
  }

  void dropSection() {
    if (section_) DeleteObject(section_);
    section_ = nullptr;
    bits_ = nullptr;
    width_ = height_ = 0;
  }

  std::mutex mu_;  // the section is shared by every caller
  HBITMAP section_ = nullptr;
  const std::uint8_t* bits_ = nullptr;  // the section's pixels, owned by it
  int width_ = 0, height_ = 0;
};

}  // namespace

Screen& screen() {
  static WinScreen s;
  return s;
}

}  // namespace platform
