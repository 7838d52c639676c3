// The program's start on Windows: the wide command line, and the parent's console when it has one
// and gave no standard handles.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/process.h"
#include "platform/win/utf16.h"

namespace platform {

std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words) {  // out of memory: the ANSI words are better than none
    if (argc < 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(win::narrow(words[i]));
  LocalFree(words);
  return out;
}

namespace {

bool usable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

}  // namespace

void attachStandardStreams() {
  bool in = usable(STD_INPUT_HANDLE), out = usable(STD_OUTPUT_HANDLE), err = usable(STD_ERROR_HANDLE);
  if (in && out && err) return;
  // Only a parent's console: the program never opens a console window of its own.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // The streams the parent did give stay as they are (a redirected one keeps its file or pipe).
  if (!in) (void)std::freopen("CONIN$", "r", stdin);
  if (!out) (void)std::freopen("CONOUT$", "w", stdout);
  if (!err) (void)std::freopen("CONOUT$", "w", stderr);
}

}  // namespace platform
