/*
 * Turns a Windows error code into a util::Error carrying the system's message text, with any
 * trailing newlines, periods and spaces trimmed; when the system has no message for the code, the
 * text falls back to "erro " followed by the number.
 */
#include "platform/win/system_error.h"

#include "platform/win/utf16.h"

namespace platform::win {

util::Error systemError(DWORD code) {
  wchar_t* msg = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string text = msg ? narrow(msg) : "erro " + std::to_string(code);
  LocalFree(msg);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return util::Error(text);
}

}  // namespace platform::win
