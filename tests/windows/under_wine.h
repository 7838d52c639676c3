#pragma once
// Whether these tests run under Wine, which some Windows behaviour differs under: Wine's ntdll
// exports its version, Windows' does not.
#include <windows.h>

namespace testing_support {

inline bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace testing_support
