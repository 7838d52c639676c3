// A viewer names the files it sends; safeFileName turns that name into one the agent can create in
// its receive folder. Whatever the viewer sends, the result is one non-empty element that cannot
// leave the folder, name a Windows device, or carry characters a folder cannot hold; and a plain
// name comes through untouched.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/file.h"
#include "support/check.h"
#include "util/unicode_classes.h"
#include "util/utf8.h"

namespace {

constexpr std::size_t maxNameChars = 120;

// Every code point well-formed and printable, and none that a Windows folder refuses.
bool holdableText(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = util::decodeOne(s, i);
    if (d.cp == util::replacementChar && d.length == 1) return false;  // not UTF-8
    if (d.cp < 0x20 || d.cp == 0x7F || !util::isPrintable(d.cp)) return false;
    if (std::u32string_view(U"<>:\"/\\|?*").find(d.cp) != std::u32string_view::npos) return false;
    i += d.length;
  }
  return true;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Windows takes a name for a device by the part before its first dot, trailing spaces dropped:
// "CON.txt", "nul.tar.gz" and "CON .txt" open devices there.
bool namesDevice(std::string_view name) {
  static const std::array<std::string_view, 30> devices{
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
      "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",
      "LPT8", "LPT9", "COM\u00B9", "COM\u00B2", "COM\u00B3", "LPT\u00B9", "LPT\u00B2", "LPT\u00B3", "CONIN$", "CONOUT$"};
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return std::find(devices.begin(), devices.end(), upper(stem)) != devices.end();
}

// Letters, digits, "-" and "_", with dots only inside: nothing for safeFileName to change.
bool plainName(std::string_view s) {
  bool plainChars = std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
  return plainChars && !s.empty() && s.size() <= maxNameChars && s.front() != '.' && s.back() != '.' &&
         !namesDevice(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view given(reinterpret_cast<const char*>(data), size);
  std::string name = brevanta::safeFileName(given);

  FUZZ_CHECK(!name.empty());
  FUZZ_CHECK(name.find('\0') == std::string::npos);
  FUZZ_CHECK(holdableText(name));  // no "/" or "\\" among them: one element only
  // Not "." or "..", nor hidden; Windows drops dots and spaces at the end, and spaces around are
  // none of the viewer's business.
  FUZZ_CHECK(name.front() != '.' && name.front() != ' ');
  FUZZ_CHECK(name.back() != '.' && name.back() != ' ');
  FUZZ_CHECK(util::codePointCount(name) <= maxNameChars);
  FUZZ_CHECK(!namesDevice(name));
  if (plainName(given)) FUZZ_CHECK(name == given);
  return 0;
}
