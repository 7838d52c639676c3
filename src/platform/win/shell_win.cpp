#include <windows.h>

#include <filesystem>

#include "platform/browser_choice.h"
#include "platform/shell.h"
#include "platform/win/utf16.h"

namespace platform {

namespace {

// Command-line quoting as the C runtime reads it back: an argument without blanks or quotes stays
// as it is (rundll32 hands its rest of the line on verbatim); otherwise backslashes before a
// quote are doubled.
std::wstring commandLineArg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// The Windows system folder; empty when it cannot be told.
std::string systemFolder() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return win::narrow(std::wstring_view(dir, n));
}

class WinLauncher final : public Launcher {
 public:
  std::string environment(const std::string& name) override {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(win::widen(name).c_str(), buf, static_cast<DWORD>(std::size(buf)));
    return n > 0 && n < std::size(buf) ? win::narrow(std::wstring_view(buf, n)) : std::string();
  }

  bool fileExists(const std::string& path) override {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(win::widen(path)), ec);
  }

  bool start(const std::string& program, const std::vector<std::string>& args) override {
    std::wstring exe = win::widen(program);
    std::wstring line = commandLineArg(exe);
    for (const std::string& arg : args) line += L" " + commandLineArg(win::widen(arg));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
  }
};

}  // namespace

void openBrowser(const std::string& url) {
  WinLauncher system;
  openBrowserWindows(url, systemFolder(), system);
}

bool openDefaultHandler(const std::string& url) {
  WinLauncher system;
  return openDefaultHandlerWindows(url, systemFolder(), system);
}

}  // namespace platform
