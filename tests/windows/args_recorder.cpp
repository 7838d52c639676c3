// Stands in for a browser: writes its own path and then each word of its command line, as the
// program reads them, one per line in UTF-8, to the file BREVANTA_ARGS_FILE names. The file
// appears whole: it is written beside and renamed into place.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/win/utf16.h"

int main(int argc, char** argv) {
  const wchar_t* target = _wgetenv(L"BREVANTA_ARGS_FILE");
  if (!target || !*target) return 2;
  std::string lines = platform::systemInfo().executablePath().value_or("?") + "\n";
  for (const std::string& word : platform::programArguments(argc, argv)) lines += word + "\n";
  std::wstring part = std::wstring(target) + L".part";
  if (platform::writePrivateFile(platform::win::narrow(part), lines)) return 1;
  return MoveFileExW(part.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
