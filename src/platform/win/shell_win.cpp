#include <windows.h>

#include <array>
#include <filesystem>

#include "platform/shell.h"
#include "platform/win/utf16.h"

namespace platform {

namespace {

bool startProcess(const std::wstring& exe, std::wstring commandLine) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.empty() ? nullptr : exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// Command-line quoting as the C runtime reads it back: an argument without blanks or quotes stays
// as it is (rundll32 hands its rest of the line on verbatim); otherwise backslashes before a
// quote are doubled.
std::wstring quoted(const std::wstring& arg) {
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

std::wstring environmentValue(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, static_cast<DWORD>(std::size(buf)));
  return n > 0 && n < std::size(buf) ? std::wstring(buf, n) : std::wstring();
}

// `name` in the Windows system folder; empty when the folder cannot be told.
std::wstring systemProgram(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(dir, n) + L"\\" + name;
}

}  // namespace

void openBrowser(const std::string& url) {
  const std::wstring address = win::widen(url);
  constexpr std::array folders{L"ProgramFiles(x86)", L"ProgramFiles", L"LocalAppData"};
  for (const wchar_t* variable : folders) {
    std::wstring base = environmentValue(variable);
    if (base.empty()) continue;
    std::filesystem::path edge = std::filesystem::path(base) / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe";
    std::error_code ec;
    if (!std::filesystem::exists(edge, ec)) continue;
    std::wstring line = quoted(edge.wstring()) + L" " + quoted(L"--app=" + address) +
                        L" --window-size=400,640 --no-first-run";
    if (startProcess(edge.wstring(), line)) return;
  }
  // By its full path: a bare name is looked for in the program's own folder and the current one
  // first, where a downloaded file of that name could wait.
  const std::wstring rundll32 = systemProgram(L"rundll32.exe");
  if (!rundll32.empty()) startProcess(rundll32, quoted(rundll32) + L" url.dll,FileProtocolHandler " + quoted(address));
}

}  // namespace platform
