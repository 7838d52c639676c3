/*
 * Converts between UTF-8 text and paths through std::u8string, copying the bytes unchanged in each
 * direction.
 */
#include "util/paths.h"

namespace util {

std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathText(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace util
