// The Windows clipboard, CF_UNICODETEXT only. Clipboard ownership belongs to a thread, so every
// open, use and close happens within one call on the caller's thread.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/clipboard.h"
#include "platform/win/utf16.h"

namespace platform {

namespace {

using namespace std::chrono_literals;

constexpr UINT cfUnicodeText = 13;
// Another program may hold the clipboard open for a moment; give up after about 200 ms.
constexpr int openAttempts = 10;
constexpr auto openRetry = 20ms;

bool openClip() {
  for (int attempt = 0; attempt < openAttempts; ++attempt) {
    if (OpenClipboard(nullptr)) return true;
    std::this_thread::sleep_for(openRetry);
  }
  return false;
}

class WinClipboard final : public Clipboard {
 public:
  std::uint64_t sequence() override { return GetClipboardSequenceNumber(); }

  std::optional<std::string> readText() override {
    if (!openClip()) return std::nullopt;
    HANDLE h = GetClipboardData(cfUnicodeText);
    if (!h) {
      CloseClipboard();
      return std::nullopt;
    }
    std::size_t units = std::min<std::size_t>(GlobalSize(h) / sizeof(wchar_t), maxClipboardUnits);
    auto* p = static_cast<const wchar_t*>(GlobalLock(h));
    if (!p) {
      CloseClipboard();
      return std::nullopt;
    }
    // The text need not end with its zero unit within the block, so look only inside it.
    std::wstring_view text(p, static_cast<std::size_t>(std::find(p, p + units, L'\0') - p));
    std::string utf8 = win::narrow(text);  // an unpaired surrogate becomes U+FFFD
    GlobalUnlock(h);
    CloseClipboard();
    return utf8;
  }

  util::Error writeText(const std::string& text) override {
    std::wstring units = win::widen(text);  // invalid UTF-8 becomes U+FFFD
    std::size_t bytes = (units.size() + 1) * sizeof(wchar_t);
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!h) return util::Error("sem memória");
    void* p = GlobalLock(h);
    if (!p) {
      GlobalFree(h);
      return util::Error("GlobalLock falhou");
    }
    std::memcpy(p, units.c_str(), bytes);
    GlobalUnlock(h);
    if (!openClip()) {
      GlobalFree(h);
      return util::Error("área de transferência ocupada");
    }
    EmptyClipboard();
    util::Error result;
    // On success the system owns the block and frees it later.
    if (!SetClipboardData(cfUnicodeText, h)) {
      GlobalFree(h);
      result = util::Error("SetClipboardData falhou");
    }
    CloseClipboard();
    return result;
  }
};

}  // namespace

Clipboard& clipboard() {
  static WinClipboard backend;
  return backend;
}

}  // namespace platform
