// Names and places of files received from the viewer.
#include "agent/file.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "util/paths.h"
#include "util/unicode_classes.h"
#include "util/utf8.h"

namespace brevanta {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t maxNameChars = 120;
constexpr std::size_t maxExtChars = 16;
constexpr const char* fallbackName = "arquivo";
// Windows device names, with the superscript digits and the console names it also knows.
constexpr std::array<std::string_view, 30> reservedNames{
    "CON",       "PRN",       "AUX",       "NUL",       "COM1",      "COM2",      "COM3",    "COM4",
    "COM5",      "COM6",      "COM7",      "COM8",      "COM9",      "LPT1",      "LPT2",    "LPT3",
    "LPT4",      "LPT5",      "LPT6",      "LPT7",      "LPT8",      "LPT9",      "COM\u00B9", "COM\u00B2",
    "COM\u00B3", "LPT\u00B9", "LPT\u00B2", "LPT\u00B3", "CONIN$",    "CONOUT$"};

// The extension from the last "." to the end, dot included; empty without a dot.
std::string_view extensionOf(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// The last element of `name` read as a path with either separator; empty for none or ".".
std::string lastElement(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  while (!s.empty() && s.back() == '/') s.pop_back();
  s.erase(0, s.rfind('/') + 1);  // npos + 1 is 0: no separator left keeps it all
  return s == "." ? std::string() : s;
}

bool unsafeChar(char32_t c) {
  static constexpr std::u32string_view forbidden = U"<>:\"/\\|?*";
  return c < 0x20 || c == 0x7F || forbidden.find(c) != std::u32string_view::npos || !util::isPrintable(c);
}

std::string replaceUnsafe(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto d = util::decodeOne(s, i);
    if (unsafeChar(d.cp)) out += '_';
    else if (d.cp == util::replacementChar && d.length == 1) out += "\uFFFD";  // a byte that is not UTF-8
    else out.append(s.substr(i, d.length));
    i += d.length;
  }
  return out;
}

std::string_view trimName(std::string_view s) {
  // Until nothing changes: a dot taken from the start can uncover a space (". .x").
  for (std::size_t before = 0; before != s.size();) {
    before = s.size();
    s = util::trimUnicodeSpace(s);
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  }
  return s;
}

// `name` cut to maxNameChars characters, the extension kept when it is short.
std::string withinLimit(std::string name) {
  if (util::codePointCount(name) <= maxNameChars) return name;
  std::string_view ext = extensionOf(name);
  if (util::codePointCount(ext) > maxExtChars) ext = {};
  std::string_view head = util::firstCodePoints(name, maxNameChars - util::codePointCount(ext));
  return std::string(trimName(std::string(head) + std::string(ext)));  // the cut can leave a dot or a space at the end
}

// Windows takes a name for a device by what comes before its first dot, trailing spaces dropped:
// "nul.tar.gz" and "CON .txt" are devices there.
bool reservedName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return std::find(reservedNames.begin(), reservedNames.end(), upper) != reservedNames.end();
}

// Taken unless the system says for sure that nothing is there: a failed look counts as taken.
bool taken(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

}  // namespace

std::string safeFileName(std::string_view name) {
  std::string clean = replaceUnsafe(lastElement(name));
  std::string out = withinLimit(std::string(trimName(clean)));
  std::string_view ext = extensionOf(out);
  // The fallback is longer than the device names it stands in for: the limit applies again.
  if (out.empty() || reservedName(out)) return withinLimit(fallbackName + std::string(ext));
  return out;
}

std::optional<std::string> uniquePath(const std::string& dir, const std::string& name) {
  const fs::path folder = util::fsPath(dir);
  std::string_view ext = extensionOf(name);
  std::string_view stem = std::string_view(name).substr(0, name.size() - ext.size());
  for (int n = 1; n <= maxNameCandidates; ++n) {
    std::string candidate = n == 1 ? name : std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
    fs::path p = folder / util::fsPath(candidate);
    fs::path part = folder / util::fsPath(candidate + ".part");
    if (!taken(p) && !taken(part)) return util::pathText(p);
  }
  return std::nullopt;
}

util::Result<std::string> defaultReceiveDir(platform::SystemInfo& sys) {
  std::string home = sys.homeDir();
  if (home.empty()) return util::Error("pasta pessoal desconhecida");
  return util::pathText(util::fsPath(home) / "Downloads" / "Brevanta Remote");
}

}  // namespace brevanta
